// Registration scripts of the shell extensions: the small registry language
// the DLLs carry as their REGISTRY resource 101, read into a tree and run
// forwards (registration) or backwards (unregistration) against a registry.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove '{...}' = s 'Some Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// A key may carry NoRemove (created when missing, never deleted) or
// ForceRemove (deleted with everything below it before it is written, and on
// unregistration). A key without a flag is deleted on unregistration once
// nothing is left below it. `= s 'text'` sets the default value, `val Name =
// s 'text'` a named one (`d` for a number); in quoted texts '' stands for one
// quote, and %NAME% is replaced by the caller's text for NAME (%% is one %).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Lk::ShellExt {

enum class KeyFlag { None, NoRemove, ForceRemove };

struct ScriptValue {
    std::string name; // empty: the default value
    bool isDword = false;
    std::string text;
    uint32_t dword = 0;
};

struct ScriptKey {
    std::string name;
    KeyFlag flag = KeyFlag::None;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    std::string name; // HKCR, HKEY_CLASSES_ROOT, HKCU, ...
    std::vector<ScriptKey> keys;
};

using Replacements = std::map<std::string, std::string>;

// False on a syntax error or an unknown %NAME%; `error` then says where.
bool parseRegistryScript(const std::string& text, const Replacements& replacements, std::vector<ScriptRoot>& out,
                         std::string& error);

// The registry a script runs against. Results are system error codes
// (0 success, 2 not found).
class RegistryTarget {
public:
    using Key = uintptr_t;
    virtual ~RegistryTarget() = default;
    virtual long rootKey(const std::string& name, Key& out) = 0;
    virtual long createKey(Key parent, const std::string& name, Key& out) = 0;
    virtual long openKey(Key parent, const std::string& name, Key& out) = 0;
    virtual void closeKey(Key key) = 0;
    virtual long setValue(Key key, const ScriptValue& value) = 0;
    virtual long deleteValue(Key key, const std::string& name) = 0;
    virtual long hasSubkeys(Key key, bool& out) = 0;
    // Deletes a key without subkeys, with its values.
    virtual long deleteKey(Key parent, const std::string& name) = 0;
    // Deletes a key with everything below it.
    virtual long deleteTree(Key parent, const std::string& name) = 0;
};

constexpr long kRegNotFound = 2;
constexpr long kRegAccessDenied = 5;

// Registration stops at the first failure and returns it; unregistration
// goes on past keys that are missing.
long registerScript(RegistryTarget& registry, const std::vector<ScriptRoot>& roots);
long unregisterScript(RegistryTarget& registry, const std::vector<ScriptRoot>& roots);

// The classes of the machine, or of the user alone where the machine's
// refuse a write: what was written before the refusal is taken back and the
// script runs against the user's classes. Unregistration removes the keys
// from both.
long registerClasses(RegistryTarget& machine, RegistryTarget& user, const std::vector<ScriptRoot>& roots);
long unregisterClasses(RegistryTarget& machine, RegistryTarget& user, const std::vector<ScriptRoot>& roots);

} // namespace Lk::ShellExt
