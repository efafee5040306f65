// The registration scripts: the language read into a tree, and the scripts of
// both DLLs run forwards and backwards against an in-memory registry.
#include "shellext/common/RegistryScript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace Lk::ShellExt {
namespace {

// A registry tree in memory; keys are addressed by node pointer.
class MemoryRegistry : public RegistryTarget {
public:
    // Values are held by name, with the empty name for a key's default value. Each subkey sits in
    // its own heap node, so the address handed out as a Key stays good while siblings come and go,
    // and dies when that key is deleted.
    struct Node {
        std::map<std::string, std::string> values;
        std::map<std::string, std::unique_ptr<Node>> subkeys;
    };

    // The root is handed out without raising m_open, so passing it to closeKey would upset the
    // balance that openKeys() reports.
    long rootKey(const std::string& name, Key& out) override
    {
        if (name != "HKCR")
            return 87;
        out = Key(&m_root);
        return 0;
    }
    // Opens the key if it exists and creates it otherwise, so a second registration finds the
    // earlier contents. With refuseWrites set even an existing key is refused here, while openKey
    // and hasSubkeys still answer.
    long createKey(Key parent, const std::string& name, Key& out) override
    {
        if (refuseWrites)
            return kRegAccessDenied;
        // operator[] leaves a null pointer for a new name, filled just below; an existing node
        // keeps its values and subkeys.
        auto& slot = node(parent).subkeys[name];
        if (!slot)
            slot = std::make_unique<Node>();
        out = Key(slot.get());
        ++m_open;
        return 0;
    }
    long openKey(Key parent, const std::string& name, Key& out) override
    {
        auto found = node(parent).subkeys.find(name);
        if (found == node(parent).subkeys.end())
            return kRegNotFound;
        out = Key(found->second.get());
        ++m_open;
        return 0;
    }
    void closeKey(Key) override { --m_open; }
    long setValue(Key key, const ScriptValue& value) override
    {
        if (refuseWrites)
            return kRegAccessDenied;
        // Numbers and strings share one map, so a number is stored as decimal text: 0x10 becomes
        // "dword:16".
        node(key).values[value.name] = value.isDword ? "dword:" + std::to_string(value.dword) : value.text;
        return 0;
    }
    long deleteValue(Key key, const std::string& name) override
    {
        return node(key).values.erase(name) ? 0 : kRegNotFound;
    }
    long hasSubkeys(Key key, bool& out) override
    {
        out = !node(key).subkeys.empty();
        return 0;
    }
    long deleteKey(Key parent, const std::string& name) override
    {
        auto found = node(parent).subkeys.find(name);
        if (found == node(parent).subkeys.end())
            return kRegNotFound;
        // A key that still has subkeys is refused, which is what keeps a stranger's subkey alive.
        // Values give no such protection: they go with the key.
        if (!found->second->subkeys.empty())
            return 5;
        node(parent).subkeys.erase(found);
        return 0;
    }
    long deleteTree(Key parent, const std::string& name) override
    {
        // The refusal applies to a key that is there. A missing one is reported as not found even
        // when writes are refused, so removing nothing looks the same on both kinds of registry.
        if (refuseWrites && node(parent).subkeys.count(name))
            return kRegAccessDenied;
        return node(parent).subkeys.erase(name) ? 0 : kRegNotFound;
    }

    // Builds the state before a test by writing straight into the nodes: refuseWrites and the
    // open-key count play no part. Missing keys along the path are created, and a non-empty value
    // becomes the default value of the last one.
    void plant(const std::string& path, const std::string& value = "")
    {
        Node* n = &m_root;
        std::stringstream parts(path);
        for (std::string part; std::getline(parts, part, '\\');) {
            auto& slot = n->subkeys[part];
            if (!slot)
                slot = std::make_unique<Node>();
            n = slot.get();
        }
        if (!value.empty())
            n->values[""] = value;
    }

    // Every key and value as "path" and "path|name=data", sorted.
    std::set<std::string> dump() const
    {
        // The root itself is not listed, so an untouched registry gives an empty set. A default
        // value has nothing between '|' and '=', as in "CLSID\{another}|=Another Class".
        std::set<std::string> out;
        dump(m_root, "", out);
        return out;
    }

    int openKeys() const { return m_open; }

    bool refuseWrites = false; // as the machine's classes for a standard user

private:
    // Undoes the cast made in rootKey, createKey and openKey, so the Key must come from this
    // registry and its node must still exist.
    static Node& node(Key key) { return *reinterpret_cast<Node*>(key); }
    static void dump(const Node& n, const std::string& path, std::set<std::string>& out)
    {
        for (const auto& [name, data] : n.values)
            out.insert(path + "|" + name + "=" + data);
        for (const auto& [name, child] : n.subkeys) {
            std::string childPath = path.empty() ? name : path + "\\" + name;
            out.insert(childPath);
            dump(*child, childPath, out);
        }
    }

    Node m_root;
    int m_open = 0;
};

// Reads the script from the source tree, so the tests run on the text kept there. Binary mode
// leaves the line ends as they are; a file that cannot be opened gives an empty string.
std::string readScript(const char* relative)
{
    std::ifstream in(std::string(QUIB_TEST_DATA) + "/../../src/shellext/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns a value, so it can use EXPECT but not ASSERT: after a parse failure the caller goes on
// with whatever roots holds.
std::vector<ScriptRoot> parsed(const std::string& text, const std::string& module = "C:\\q\\x.dll")
{
    std::vector<ScriptRoot> roots;
    std::string error;
    EXPECT_TRUE(parseRegistryScript(text, {{"MODULE", module}}, roots, error)) << error;
    return roots;
}

TEST(RegistryScript, ReadsFlagsValuesQuotesAndReplacements)
{
    // A brace can open a block or belong to a name such as {AB-CD}. "= s" after a key name sets
    // its default value, "val" marks a named value, and a name without "val" is a subkey. Inside
    // quotes '' gives one quote and %% one percent sign.
    auto roots = parsed("HKCR {\n NoRemove '*' { ForceRemove {AB-CD} = s 'It''s %MODULE% 100%%'\n"
                        " { val Threading = s 'Apartment' Sub = d 0x10 'Quoted Name' } } }");
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].name, "HKCR");
    ASSERT_EQ(roots[0].keys.size(), 1u);
    const ScriptKey& star = roots[0].keys[0];
    EXPECT_EQ(star.name, "*");
    EXPECT_EQ(star.flag, KeyFlag::NoRemove);
    ASSERT_EQ(star.subkeys.size(), 1u);
    const ScriptKey& guid = star.subkeys[0];
    EXPECT_EQ(guid.name, "{AB-CD}");
    EXPECT_EQ(guid.flag, KeyFlag::ForceRemove);
    // The default value and Threading count as values; Sub and Quoted Name do not, as they lack
    // "val".
    ASSERT_EQ(guid.values.size(), 2u);
    EXPECT_EQ(guid.values[0].name, "");
    EXPECT_EQ(guid.values[0].text, "It's C:\\q\\x.dll 100%");
    EXPECT_EQ(guid.values[1].name, "Threading");
    EXPECT_EQ(guid.values[1].text, "Apartment");
    ASSERT_EQ(guid.subkeys.size(), 2u);
    EXPECT_TRUE(guid.subkeys[0].values[0].isDword);
    EXPECT_EQ(guid.subkeys[0].values[0].dword, 16u);
    EXPECT_EQ(guid.subkeys[1].name, "Quoted Name");
    EXPECT_TRUE(guid.subkeys[1].values.empty());
}

TEST(RegistryScript, RejectsBrokenScripts)
{
    // In order: an unclosed quote, an unknown value type, a block left open, a root without a
    // block, an unknown replacement, a letter after a number, nothing after the equals sign, and a
    // value without a key name.
    const char* broken[] = {
        "HKCR { a = s 'open }",  "HKCR { a = x 'y' }", "HKCR { a { }", "HKCR a", "HKCR { a = s '%OTHER%' }",
        "HKCR { a = d 12x }",    "HKCR { a = }",       "HKCR { = s 'x' }",
    };
    for (const char* text : broken) {
        std::vector<ScriptRoot> roots;
        std::string error;
        EXPECT_FALSE(parseRegistryScript(text, {{"MODULE", "m"}}, roots, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

struct DllScript {
    const char* file;
    std::set<std::string> keys; // what registration adds to an empty registry
};

const std::string kCtx = "{5F98DE55-D1FE-4711-AF27-E9F070D1F373}";
const std::string kDnd = "{B4147071-50C4-43F7-A956-5C33C7BB032B}";

// dump() lists the keys on the way down too, so each parent is expected by itself as well as the
// handler and its default value, the class ID.
std::set<std::string> handlerKeys(const std::string& parent, const std::string& handlers, const std::string& clsid)
{
    return {parent, parent + "\\shellex", parent + "\\shellex\\" + handlers,
            parent + "\\shellex\\" + handlers + "\\QuibMenu", parent + "\\shellex\\" + handlers + "\\QuibMenu|=" + clsid};
}

std::set<std::string> classKeys(const std::string& project, const std::string& cls, const std::string& clsid,
                                const std::string& typelib)
{
    // For the context menu progId is "QuibCtxExt.QuibContextMenu"; the ".1" form is the versioned
    // name that CurVer points to. The module path below is fixed, so a script compared with this
    // set must be parsed with that same path.
    std::string progId = project + "." + cls, name = cls + " Class", key = "CLSID\\" + clsid;
    return {progId + ".1", progId + ".1|=" + name, progId + ".1\\CLSID", progId + ".1\\CLSID|=" + clsid,
            progId, progId + "|=" + name, progId + "\\CLSID", progId + "\\CLSID|=" + clsid, progId + "\\CurVer",
            progId + "\\CurVer|=" + progId + ".1", "CLSID", key, key + "|=" + name, key + "\\ProgID",
            key + "\\ProgID|=" + progId + ".1", key + "\\VersionIndependentProgID",
            key + "\\VersionIndependentProgID|=" + progId, key + "\\InprocServer32",
            key + "\\InprocServer32|=C:\\Program Files\\quib\\x.dll", key + "\\InprocServer32|ThreadingModel=Apartment",
            key + "\\TypeLib", key + "\\TypeLib|=" + typelib};
}

std::vector<DllScript> dllScripts()
{
    DllScript ctx{"ctx/quib_ctx.rgs", classKeys("QuibCtxExt", "QuibContextMenu", kCtx,
                                                "{FAEDF9E4-9EB8-45BA-9CEF-34556C494F9E}")};
    for (const char* parent : {"*", "Directory", "Drive"})
        ctx.keys.merge(handlerKeys(parent, "ContextMenuHandlers", kCtx));
    DllScript dnd{"dnd/quib_dnd.rgs", classKeys("QuibDnDExt", "QuibDragDropMenu", kDnd,
                                                "{71A0E45E-CB5F-4CE6-ACA8-AA8C209CD0A2}")};
    dnd.keys.merge(handlerKeys("Folder", "DragDropHandlers", kDnd));
    // The order matters: the fallback test takes the drag-and-drop script as element 1.
    return {ctx, dnd};
}

TEST(RegistryScript, DllScriptsWriteExactlyTheirKeysAndRemoveThemAgain)
{
    for (const DllScript& dll : dllScripts()) {
        SCOPED_TRACE(dll.file);
        auto roots = parsed(readScript(dll.file), "C:\\Program Files\\quib\\x.dll");
        MemoryRegistry registry;
        ASSERT_EQ(registerScript(registry, roots), 0);
        EXPECT_EQ(registry.dump(), dll.keys);
        // ForceRemove keys are cleared and written anew, the others are opened again, and the
        // outcome must be the same set.
        ASSERT_EQ(registerScript(registry, roots), 0); // once more changes nothing
        EXPECT_EQ(registry.dump(), dll.keys);
        EXPECT_EQ(unregisterScript(registry, roots), 0);
        // NoRemove keys stay; everything else is gone.
        for (const std::string& line : registry.dump()) {
            // A '|' would mean a value was left behind; the keys that stay are bare.
            EXPECT_EQ(line.find('|'), std::string::npos) << line;
            EXPECT_EQ(line.find("Quib"), std::string::npos) << line;
        }
        EXPECT_TRUE(registry.dump().count("CLSID"));
        EXPECT_EQ(unregisterScript(registry, roots), 0); // nothing left to remove is no failure
        // Two registrations and two removals have run by now, so a key left open on any of those
        // paths shows up here.
        EXPECT_EQ(registry.openKeys(), 0);
    }
}

TEST(RegistryScript, ForceRemoveClearsPlantedKeysAndOthersSurvive)
{
    auto roots = parsed(readScript("ctx/quib_ctx.rgs"));
    MemoryRegistry registry;
    // The first two plants lie under ForceRemove keys and must vanish on registration. The next
    // two belong to others, and the last sits under a key without a flag.
    registry.plant("CLSID\\" + kCtx + "\\Planted\\Deeper", "old");
    registry.plant("*\\shellex\\ContextMenuHandlers\\QuibMenu\\Stale");
    registry.plant("*\\shellex\\ContextMenuHandlers\\Other", "{another}");
    registry.plant("CLSID\\{another}", "Another Class");
    registry.plant("QuibCtxExt.QuibContextMenu\\Extra", "kept");
    ASSERT_EQ(registerScript(registry, roots), 0);
    auto after = registry.dump();
    EXPECT_FALSE(after.count("CLSID\\" + kCtx + "\\Planted"));
    EXPECT_FALSE(after.count("*\\shellex\\ContextMenuHandlers\\QuibMenu\\Stale"));
    EXPECT_TRUE(after.count("*\\shellex\\ContextMenuHandlers\\Other|={another}"));

    ASSERT_EQ(unregisterScript(registry, roots), 0);
    after = registry.dump();
    EXPECT_TRUE(after.count("*\\shellex\\ContextMenuHandlers\\Other|={another}"));
    EXPECT_TRUE(after.count("CLSID\\{another}|=Another Class"));
    EXPECT_FALSE(after.count("CLSID\\" + kCtx));
    // A key without a flag that still holds someone else's subkey is left in place.
    EXPECT_TRUE(after.count("QuibCtxExt.QuibContextMenu\\Extra|=kept"));
    // The kept parent still loses the subkeys the script wrote, and the versioned name, which
    // holds nothing foreign, goes altogether.
    EXPECT_FALSE(after.count("QuibCtxExt.QuibContextMenu\\CLSID"));
    EXPECT_FALSE(after.count("QuibCtxExt.QuibContextMenu.1"));
}

TEST(RegistryScript, RefusedMachineClassesFallBackToTheUsers)
{
    auto roots = parsed(readScript("dnd/quib_dnd.rgs"), "C:\\Program Files\\quib\\x.dll");
    MemoryRegistry machine, user;
    // The machine's side starts with a CLSID key, so the comparison with before also shows that a
    // refused attempt leaves existing keys alone.
    machine.plant("CLSID\\{another}", "Another Class");
    auto before = machine.dump();
    machine.refuseWrites = true;
    ASSERT_EQ(registerClasses(machine, user, roots), 0);
    EXPECT_EQ(machine.dump(), before);
    EXPECT_EQ(user.dump(), dllScripts()[1].keys);
    // The machine still refuses writes, but it holds none of this script's class or handler keys,
    // so removal counts as a success. What stays on the user's side are the NoRemove keys.
    EXPECT_EQ(unregisterClasses(machine, user, roots), 0);
    EXPECT_EQ(user.dump(), (std::set<std::string>{"CLSID", "Folder", "Folder\\shellex", "Folder\\shellex\\DragDropHandlers"}));

    // Where the machine's classes take the keys, the user's stay untouched.
    MemoryRegistry writable, untouched;
    ASSERT_EQ(registerClasses(writable, untouched, roots), 0);
    EXPECT_EQ(writable.dump(), dllScripts()[1].keys);
    EXPECT_TRUE(untouched.dump().empty());
    EXPECT_EQ(unregisterClasses(writable, untouched, roots), 0);
}

TEST(RegistryScript, UnknownRootFailsRegistration)
{
    MemoryRegistry registry;
    // The script itself is well formed, and parsed() expects it to be read; it is rootKey that
    // turns HKLM down, before a key is written.
    EXPECT_NE(registerScript(registry, parsed("HKLM { a = s 'b' }")), 0);
    EXPECT_TRUE(registry.dump().empty());
}

} // namespace
} // namespace Lk::ShellExt
