/*
 * Moves a registry tree between memory and its store file, with kMaxStoreBytes bounding both
 * directions. LoadStore reads the file, then parses it with CRegistryTree::FromText; SaveStore
 * serializes first, then hands the text to ReplaceStoreFile.
 */
#include "platform/com/RegistryStore.h"

#include "platform/com/StoreFile.h"

namespace zav::reg {

RegResult LoadStore(const std::string& path, CRegistryTree& tree, std::string& error) {
    // An empty path means no store location could be worked out, which E_FAIL keeps apart from
    // read errors.
    if (path.empty()) {
        error = "no registry store path (neither XDG_DATA_HOME nor HOME is set)";
        return E_FAIL;
    }
    std::string content;
    bool exists = false;
    if (const RegResult hr = ReadStoreFile(path, kMaxStoreBytes, content, exists, error);
        hr != S_OK) {
        return hr;
    }
    // A store never written yet reads as an empty tree, so first use needs no file.
    if (!exists) {
        tree = CRegistryTree();
        return S_OK;
    }
    std::string why;
    if (CRegistryTree::FromText(content, tree, why) != S_OK) {
        error = "corrupt registry store " + path + ": " + why;
        return REGDB_E_READREGDB;
    }
    return S_OK;
}

RegResult SaveStore(const std::string& target, const std::string& shownPath,
                    const CRegistryTree& tree, std::string& error) {
    const std::string text = tree.ToText();
    // Checked before writing, so a save never produces a file larger than the bound LoadStore
    // reads with.
    if (text.size() > kMaxStoreBytes) {
        error = "cannot save registry store " + shownPath + ": it would be larger than " +
                std::to_string(kMaxStoreBytes) + " bytes, the most a store may hold";
        return REGDB_E_WRITEREGDB;
    }
    return ReplaceStoreFile(target, shownPath, text, error);
}

}  // namespace zav::reg
