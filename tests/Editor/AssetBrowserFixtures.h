#pragma once
// What the asset browser's tests share: a fresh home with HOME, XDG_CONFIG_HOME and
// TMPDIR inside it, the folder D of models, images and other files, and a task
// launcher whose tasks run only when a test says so.

#include "Editor/AssetBrowserPanel.h"
#include "core/Png.h"
#include "io/ExportScene.h"
#include "io/GltfWriter.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>

namespace twk::test {

namespace fs = std::filesystem;

// A fresh folder for one test; HOME, XDG_CONFIG_HOME and TMPDIR point inside it.
struct BrowserHome {
    ScratchDir root{"twk_browser_"};
    fs::path home = makeDir("home");
    fs::path config = makeDir("home/.config");
    fs::path tmp = makeDir("tmp");
    ScopedEnv homeEnv{"HOME", home.string()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.string()};
    ScopedEnv tmpEnv{"TMPDIR", tmp.string()};

    fs::path makeDir(const std::string& name) const {
        fs::create_directories(root.path() / name);
        return root.path() / name;
    }
};

inline void writePng(const fs::path& path, std::int32_t width, std::int32_t height) {
    twk::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<std::uint8_t>(i / 4 % 251);
        image.pixels[i + 1] = 90;
        image.pixels[i + 2] = 160;
        image.pixels[i + 3] = 255;
    }
    writeFile(path, twk::encodePng(image));
}

// A unit cube of 12 triangles.
inline std::string cubeObj() {
    return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
           "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
           "f 4 8 7\nf 4 7 3\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n";
}

// D: p0..p9.png (64 x 48), cube.obj, a.dae (1023 bytes), b.dae (1024), c.dae
// (1,048,576), x.fbx and photo.png (4000 x 3000): 16 files.
inline void makeFolderD(const fs::path& d) {
    for (int i = 0; i < 10; ++i) writePng(d / ("p" + std::to_string(i) + ".png"), 64, 48);
    writeFile(d / "cube.obj", cubeObj());
    writeFile(d / "a.dae", std::string(1023, 'a'));
    writeFile(d / "b.dae", std::string(1024, 'b'));
    writeFile(d / "c.dae", std::string(1048576, 'c'));
    writeFile(d / "x.fbx", std::string("Kaydara FBX Binary  \0", 21));
    writePng(d / "photo.png", 4000, 3000);
}

// A GLB of one triangle, written with the project's own glTF writer.
inline void writeOneTriangleGlb(const fs::path& path) {
    twk::ExportScene scene;
    twk::ExportMaterial material;
    material.name = "m";
    scene.materials.push_back(material);
    scene.addNode("tri", -1);
    twk::Mesh mesh;
    mesh.name = "tri";
    mesh.material = "m";
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh.uvs = {{0, 0}, {1, 0}, {0, 1}};
    mesh.indices = {0, 1, 2};
    scene.nodes[0].meshes.push_back(mesh);
    std::string error;
    EXPECT_TRUE(twk::writeGlb(scene, path, error)) << error;
}

// Tasks of one kind, each run or answered when the test says so.
template <class T>
struct ManualTasks {
    struct Task {
        std::function<T()> body;
        std::promise<T> promise;
        bool done = false;
    };
    std::deque<Task> tasks;

    std::future<T> start(std::function<T()> body) {
        tasks.push_back(Task{std::move(body), {}, false});
        return tasks.back().promise.get_future();
    }
    std::size_t started() const { return tasks.size(); }
    // Runs the task's real body on this thread.
    void run(std::size_t i) { answer(i, tasks.at(i).body()); }
    void answer(std::size_t i, T value) {
        Task& task = tasks.at(i);
        ASSERT_FALSE(task.done) << "task " << i << " ended already";
        task.promise.set_value(std::move(value));
        task.done = true;
    }
    // Ends every open task with an empty record, so that nothing waits for it.
    void abandon() {
        for (Task& task : tasks)
            if (!task.done) {
                task.promise.set_value(T{});
                task.done = true;
            }
    }
};

struct ManualLauncher {
    ManualTasks<twkui::AssetBrowserPanel::ScanResult> scans;
    ManualTasks<twkui::AssetBrowserPanel::Result> thumbs;
    ManualTasks<twkui::AssetBrowserPanel::ViewResult> views;

    twkui::AssetBrowserPanel::Launcher launcher() {
        return {[this](auto body) { return scans.start(std::move(body)); },
                [this](auto body) { return thumbs.start(std::move(body)); },
                [this](auto body) { return views.start(std::move(body)); }};
    }
    void abandon() {
        scans.abandon();
        thumbs.abandon();
        views.abandon();
    }
};

// What the hooks saw.
struct HookLog {
    int textures = 0;                                       // made by makeTexture, ids 1, 2, ...
    std::vector<std::int32_t> made;                         // the width of each image handed to makeTexture
    bool zeroIds = false;                                   // makeTexture answers id 0
    std::vector<std::pair<std::size_t, std::string>> shown; // showMeshes: mesh count, name
    std::vector<std::string> logs;
    std::vector<std::string> chooseCalls;
    std::function<void(const std::string&)> chosen; // the last chooseFolder callback
    std::vector<std::string> added;

    twkui::AssetBrowserPanel::Hooks hooks() {
        twkui::AssetBrowserPanel::Hooks h;
        h.makeTexture = [this](const twk::Image& image) {
            made.push_back(image.width);
            twkui::BrowserTexture t;
            t.id = zeroIds ? 0 : static_cast<std::uint64_t>(++textures);
            return t;
        };
        h.showMeshes = [this](std::vector<twk::Mesh> meshes, const std::string& name) {
            shown.emplace_back(meshes.size(), name);
        };
        h.addToLibrary = [this](const twk::FileEntry& entry) { added.push_back(entry.path.string()); };
        h.log = [this](const std::string& line) { logs.push_back(line); };
        h.chooseFolder = [this](const std::string& current, std::function<void(const std::string&)> done) {
            chooseCalls.push_back(current);
            chosen = std::move(done);
        };
        return h;
    }
};

// The index of the item named `name`, or -1.
inline std::int32_t itemIndex(const twkui::AssetBrowserPanel& panel, const std::string& name) {
    for (std::size_t i = 0; i < panel.items().size(); ++i)
        if (panel.items()[i]->entry.name == name) return static_cast<std::int32_t>(i);
    return -1;
}

} // namespace twk::test
