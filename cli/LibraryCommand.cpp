/*
 * Runs the library sub-commands against a SQLite file. cmdLibrary settles the path, creates its
 * folder, opens the library and then hands the open object to addAsset or listAssets, which need
 * it open. Those turn the arguments into a record or a query, call the library once and print the
 * outcome. The library object lives in cmdLibrary, so it outlasts both helpers.
 */
#include "cli/LibraryCommand.h"

#include "core/Json.h"
#include "core/TextUtil.h"
#include "io/AssetLibrary.h"
#include "online/SemVer.h"
#include "platform/KnownFolders.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace twk::cli {

namespace {

// The first positional is the word "add" itself, so the file is the second and at least two are
// needed.
int addAsset(const Args& args, AssetLibrary& library) {
    if (args.positional.size() < 2 || !args.has("name") || !args.has("kind")) {
        return args.fail(2, "usage: library add <file> --name N --kind K [--category C --tags a,b]");
    }
    AssetRecord record;
    record.path = args.positional[1];
    record.name = args.getString("name", "");
    record.kind = args.getString("kind", "");
    record.category = args.getString("category", "uncategorized");
    // Every piece between commas, empty ones too (the library drops what does not
    // normalise); an empty text has none.
    const std::string tags = args.getString("tags", "");
    if (!tags.empty()) {
        // "a,,b" is passed on as "a", "" and "b".
        record.tags = splitString(tags, ',');
    }
    std::string error;
    const std::int64_t id = library.addAsset(record, error);
    // Id 0 marks a refused asset, with the reason in error; another value is the id of the stored
    // one.
    if (id == 0) {
        return args.fail(1, error);
    }
    std::cout << "added asset " << id << '\n' << std::flush;
    return 0;
}

int listAssets(const Args& args, AssetLibrary& library, bool search) {
    AssetQuery query;
    // One word is taken as the search text, so a phrase has to be quoted in the shell. "list"
    // leaves the text empty even if a word follows, while the filters below apply to both
    // sub-commands.
    if (search && args.positional.size() > 1) {
        query.text = args.positional[1];
    }
    query.category = args.getString("category", "");
    query.tag = args.getString("tag", "");
    query.favoritesOnly = args.has("favorites");
    const std::vector<AssetRecord> assets = library.search(query);
    if (args.has("json")) {
        // Starting from an empty array makes a search without matches print a valid JSON array.
        // Tags can be filtered on but are in neither output.
        JsonValue doc = JsonValue::array();
        for (const AssetRecord& asset : assets) {
            JsonValue item = JsonValue::object();
            item.set("id", asset.id)
                .set("name", asset.name)
                .set("category", asset.category)
                .set("kind", asset.kind)
                .set("path", asset.path)
                .set("favorite", asset.favorite);
            doc.push(std::move(item));
        }
        std::cout << doc.dump() << '\n';
    } else {
        for (const AssetRecord& asset : assets) {
            // Each field as stored, which any program may have written.
            std::cout << asset.id << '\t' << (asset.favorite ? '*' : ' ') << terminalSafe(asset.name) << "\t["
                      << terminalSafe(asset.category) << '/' << terminalSafe(asset.kind) << "]\t"
                      << terminalSafe(asset.path) << '\n';
        }
    }
    std::cout << std::flush;
    return 0;
}

} // namespace

std::string defaultLibraryPath() { return (libraryFolderIn(platform::documentsDir()) / "library.db").string(); }

int cmdLibrary(const Args& args) {
    std::string db = args.getString("db", "");
    // An empty --db value counts as not given.
    if (db.empty()) {
        db = defaultLibraryPath();
    }
    // A folder that cannot be made shows as the open's failure.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(db).parent_path();
    // A bare name such as "my.db" has no parent, so there is no folder to create.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ignored);
    }
    AssetLibrary library; // closed when it goes, whatever happened
    std::string error;
    if (!library.open(db, error)) {
        return args.fail(1, "cannot open library: " + error);
    }
    // Without a sub-command the library is listed. The word is judged after the open, so a library
    // that cannot be opened returns 1 even when the word is wrong too.
    const std::string sub = args.positional.empty() ? "list" : args.positional.front();
    if (sub == "add") {
        return addAsset(args, library);
    }
    if (sub == "search" || sub == "list") {
        return listAssets(args, library, sub == "search");
    }
    return args.fail(2, "library: expected add | search | list");
}

} // namespace twk::cli
