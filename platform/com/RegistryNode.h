#pragma once

// One key of a registry tree, with its values and subkeys. Internal to the registry.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/RegistryNames.h"
#include "platform/com/RegistryTree.h"

namespace zav::reg {

struct CRegistryTree::Node {
    std::string name;
    // Both maps are keyed by the folded name; the entries keep the original name.
    std::map<std::string, std::pair<std::string, RegValue>> values;
    std::map<std::string, std::unique_ptr<Node>> keys;

    Node* Find(std::string_view child) const {
        const auto it = keys.find(Fold(child));
        return it == keys.end() ? nullptr : it->second.get();
    }
    Node& Child(std::string_view child) {
        auto& slot = keys[Fold(child)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = std::string(child);
        }
        return *slot;
    }
};

}  // namespace zav::reg
