/*
 * Appends nodes to the scene's flat list, where a node's position serves as its index.
 */
#include "io/ExportScene.h"

#include <utility>

namespace twk {

std::int32_t ExportScene::addNode(std::string name, std::int32_t parent) {
    ExportNode node;
    node.name = std::move(name);
    node.parent = parent;
    nodes.push_back(std::move(node));
    return static_cast<std::int32_t>(nodes.size() - 1);
}

} // namespace twk
