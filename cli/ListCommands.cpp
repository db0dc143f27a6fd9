#include "cli/ListCommands.h"

#include "core/Building.h"
#include "core/Texture.h"

#include <vector>

namespace twk::cli {

int cmdList(const std::string& word, const Args& args) {
    std::vector<std::string> items;
    if (word == "list-generators") {
        for (const std::string& name : buildingPresetNames()) {
            items.push_back("building:" + name);
        }
        for (const std::string& name : texturePresetNames()) {
            items.push_back("texture:" + name);
        }
    }
    printStringList(args, items);
    return 0;
}

} // namespace twk::cli
