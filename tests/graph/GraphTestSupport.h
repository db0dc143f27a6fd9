#pragma once
// Shared helpers of the graph tests: graphs built in a line, one executor run on its own,
// and private scratch folders.

#include "graph/GraphExecute.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/UnplainNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace twk::test {

// A graph of catalogue nodes added in order (ids 1, 2, ...) and links made with connect,
// each of which must pass.
inline twk::graph::Graph makeGraph(std::initializer_list<const char*> types,
                                   std::initializer_list<twk::graph::Link> links = {}) {
    twk::graph::Graph g;
    for (const char* t : types) EXPECT_NE(g.addNode(t, 0, 0), 0) << t;
    for (const twk::graph::Link& l : links) {
        std::string why;
        EXPECT_TRUE(g.connect(l.fromNode, l.fromPort, l.toNode, l.toPort, &why)) << why;
    }
    return g;
}

inline void setParam(twk::graph::Graph& g, std::int32_t id, const std::string& name, double number,
                     std::string text = "") {
    g.findNode(id)->params[name] = {number, std::move(text)};
}

inline twk::graph::PortValue geometryValue(twk::graph::MeshList meshes) {
    twk::graph::PortValue v;
    v.type = twk::graph::PortType::Geometry;
    v.set = true;
    v.geometry = std::make_shared<const twk::graph::MeshList>(std::move(meshes));
    return v;
}

// One node of a catalogue type with its defaults, run by its executor alone, with the
// inputs a test hands it.
struct NodeRun {
    explicit NodeRun(const std::string& type) {
        graph.addNode(type, 0, 0);
        ctx.node = &graph.nodes.front();
        ctx.type = twk::graph::findNodeType(type);
        ctx.run = &options;
    }
    NodeRun& param(const std::string& name, double number, std::string text = "") {
        graph.nodes.front().params[name] = {number, std::move(text)};
        return *this;
    }
    NodeRun& input(const std::string& port, twk::graph::PortValue value) {
        ctx.inputs[port] = std::move(value);
        return *this;
    }
    NodeRun& geometry(const std::string& port, twk::graph::MeshList meshes) {
        return input(port, geometryValue(std::move(meshes)));
    }
    // Runs the executor; false with ctx.error on failure.
    bool run() {
        ctx.outputs.clear();
        ctx.error.clear();
        return ctx.type->executor(ctx);
    }
    const twk::graph::MeshList& meshes(const std::string& port = "geometry") const {
        return *ctx.outputs.at(port).geometry;
    }

    twk::graph::Graph graph;
    twk::graph::RunOptions options;
    twk::graph::EvalCtx ctx;
};

// The centre of a mesh's bounds.
inline twk::Vec3 centreOf(const twk::Mesh& m) {
    const twk::Bounds b = m.bounds();
    return {(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2};
}

} // namespace twk::test
