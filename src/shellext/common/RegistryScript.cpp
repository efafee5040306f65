// Reads and runs the registration scripts (see the header for the language).
#include "shellext/common/RegistryScript.h"

#include <cctype>
#include <cstdlib>

namespace Lk::ShellExt {
namespace {

// Turns script text into a tree of keys and values and applies that tree to a registry, forwards
// or backwards. The Parser descends recursively with one token of look-ahead: next() fills
// m_token, and the grammar methods test it and move on. Its result is plain data, which
// registerKeys and unregisterKeys walk through the RegistryTarget interface. Registering stops at
// the first error, while unregistering carries on and reports the first one. registerClasses and
// unregisterClasses decide how the machine's and the user's registry are combined.
struct Token {
    enum Kind { End, Open, Close, Equals, Word, Quoted } kind = End;
    std::string text;
};

class Parser {
public:
    // Both arguments are held by reference and must outlive the parser.
    Parser(const std::string& text, const Replacements& replacements) : m_text(text), m_replacements(replacements) {}

    bool script(std::vector<ScriptRoot>& out)
    {
        // Reads the first token; the grammar methods rely on m_token being loaded when they are
        // called.
        for (next(); m_token.kind != Token::End;) {
            ScriptRoot root;
            if (!name(root.name) || !expect(Token::Open, "'{' after the root key"))
                return false;
            if (!block(root.keys, false))
                return false;
            out.push_back(std::move(root));
        }
        // A failure inside next() shows up as an End token, which would look like a normal end of
        // text; the error string tells the two apart.
        return m_error.empty();
    }

    const std::string& error() const { return m_error; }

private:
    // Keys (and, inside a key, named values) up to the closing brace.
    bool block(std::vector<ScriptKey>& keys, bool insideKey, std::vector<ScriptValue>* values = nullptr)
    {
        while (m_token.kind != Token::Close) {
            if (m_token.kind == Token::End)
                return fail("'}' missing");
            // "val" is a keyword just as a bare word inside a key. Quoted, or directly below a
            // root, it names a key. The values pointer is set whenever insideKey is true.
            if (insideKey && m_token.kind == Token::Word && lower(m_token.text) == "val") {
                next();
                ScriptValue value;
                if (!name(value.name) || !assignment(value))
                    return false;
                values->push_back(std::move(value));
                continue;
            }
            ScriptKey key;
            if (!keyEntry(key))
                return false;
            keys.push_back(std::move(key));
        }
        next();
        return true;
    }

    // Reads an optional flag, the name, an optional default value and an optional block. As with
    // "val", a quoted 'NoRemove' is a name and not a flag.
    bool keyEntry(ScriptKey& key)
    {
        if (m_token.kind == Token::Word) {
            std::string word = lower(m_token.text);
            if (word == "noremove" || word == "forceremove") {
                key.flag = word == "noremove" ? KeyFlag::NoRemove : KeyFlag::ForceRemove;
                next();
            }
        }
        if (!name(key.name))
            return false;
        if (m_token.kind == Token::Equals) {
            // The name stays empty, which marks the key's default value.
            ScriptValue value;
            if (!assignment(value))
                return false;
            key.values.push_back(std::move(value));
        }
        if (m_token.kind == Token::Open) {
            next();
            return block(key.subkeys, true, &key.values);
        }
        return true;
    }

    // "= s 'text'" or "= d number".
    bool assignment(ScriptValue& value)
    {
        if (!expect(Token::Equals, "'='"))
            return false;
        std::string type = m_token.kind == Token::Word ? lower(m_token.text) : "";
        if (type != "s" && type != "d")
            return fail("value type s or d expected");
        next();
        if (m_token.kind != Token::Word && m_token.kind != Token::Quoted)
            return fail("value expected");
        value.isDword = type == "d";
        if (value.isDword) {
            char* end = nullptr;
            // Base 0 takes the prefix into account: "16", "0x10" and "020" are the same number.
            // The whole token must be used up, so "12ab" is refused.
            unsigned long number = std::strtoul(m_token.text.c_str(), &end, 0);
            if (m_token.text.empty() || *end != '\0' || number > 0xFFFFFFFFul)
                return fail("number expected");
            value.dword = uint32_t(number);
        } else {
            value.text = m_token.text;
        }
        next();
        return true;
    }

    bool name(std::string& out)
    {
        if (m_token.kind != Token::Word && m_token.kind != Token::Quoted)
            return fail("key or value name expected");
        out = m_token.text;
        next();
        return true;
    }

    bool expect(Token::Kind kind, const char* what)
    {
        if (m_token.kind != kind)
            return fail(std::string(what) + " expected");
        next();
        return true;
    }

    bool fail(const std::string& what)
    {
        // The first error is kept, since later ones tend to follow from it.
        if (m_error.empty())
            m_error = what + " at offset " + std::to_string(m_tokenStart);
        // The End token makes the loops above stop, and next() yields nothing else once an error
        // is set.
        m_token = Token{};
        return false;
    }

    static std::string lower(std::string s)
    {
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // The end of the text counts as a space, so a '{' as the last character still opens a block.
    bool spaceAt(size_t i) const { return i >= m_text.size() || isSpace(m_text[i]); }

    void next()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
        // Taken after the spaces are skipped, so error offsets point at the token itself.
        m_tokenStart = m_pos;
        m_token = Token{};
        if (m_pos >= m_text.size() || !m_error.empty())
            return;
        char c = m_text[m_pos];
        // A brace on its own opens a block and "}" closes one; "{...}" is a
        // name (a class identifier).
        if ((c == '{' && spaceAt(m_pos + 1)) || c == '}') {
            m_token.kind = c == '{' ? Token::Open : Token::Close;
            ++m_pos;
        } else if (c == '=') {
            m_token.kind = Token::Equals;
            ++m_pos;
        } else if (c == '\'') {
            quotedText();
        } else {
            size_t start = m_pos;
            bool braced = c == '{';
            // A '=' ends a word, so "a=b" gives three tokens. The first character is neither space
            // nor '=', so at least one is consumed and the parser moves forward.
            while (m_pos < m_text.size() && !isSpace(m_text[m_pos]) && m_text[m_pos] != '=') {
                char d = m_text[m_pos++];
                // A braced name includes its '}' and ends there. An ordinary word stops before a
                // brace: "Key}" gives the word "Key" and then the closing brace.
                if (braced ? d == '}' : (m_pos < m_text.size() && (m_text[m_pos] == '{' || m_text[m_pos] == '}')))
                    break;
            }
            m_token.kind = Token::Word;
            m_token.text = m_text.substr(start, m_pos - start);
            // Done after the word is cut out, so a replacement with spaces or braces remains one
            // token.
            substitute(m_token.text);
        }
    }

    void quotedText()
    {
        std::string text;
        for (++m_pos;; ++m_pos) {
            if (m_pos >= m_text.size()) {
                fail("closing quote missing");
                return;
            }
            if (m_text[m_pos] == '\'') {
                // A doubled quote stands for one: 'it''s' reads as it's. One of the two is skipped
                // here, the other by the loop.
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
                    text += '\'';
                    ++m_pos;
                    continue;
                }
                ++m_pos;
                break;
            }
            text += m_text[m_pos];
        }
        substitute(text);
        // substitute() may have failed; m_token must then stay the End token that fail() left.
        if (m_error.empty()) {
            m_token.kind = Token::Quoted;
            m_token.text = std::move(text);
        }
    }

    // Replaces %NAME% from the table and %% by a single '%'. Inserted text is not scanned again,
    // so a module path that contains '%' comes through unchanged.
    void substitute(std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            size_t end = text.find('%', i + 1);
            if (end == std::string::npos) {
                fail("unclosed %");
                return;
            }
            std::string key = text.substr(i + 1, end - i - 1);
            if (key.empty()) {
                out += '%';
            } else {
                auto found = m_replacements.find(key);
                if (found == m_replacements.end()) {
                    fail("unknown %" + key + "%");
                    return;
                }
                out += found->second;
            }
            // Moves to the closing '%'; the loop's increment then steps past it.
            i = end;
        }
        text = std::move(out);
    }

    const std::string& m_text;
    const Replacements& m_replacements;
    size_t m_pos = 0, m_tokenStart = 0;
    Token m_token;
    std::string m_error;
};

long registerKeys(RegistryTarget& registry, RegistryTarget::Key parent, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& key : keys) {
        // The old tree goes first, so nothing from an earlier registration survives in the new
        // key. Finding none is no error.
        if (key.flag == KeyFlag::ForceRemove) {
            long removed = registry.deleteTree(parent, key.name);
            if (removed != 0 && removed != kRegNotFound)
                return removed;
        }
        RegistryTarget::Key handle = 0;
        if (long result = registry.createKey(parent, key.name, handle))
            return result;
        long result = 0;
        for (const ScriptValue& value : key.values)
            if ((result = registry.setValue(handle, value)) != 0)
                break;
        // Subkeys follow once the key's own values are written. Success or failure, the handle is
        // closed before the result is looked at.
        if (result == 0)
            result = registerKeys(registry, handle, key.subkeys);
        registry.closeKey(handle);
        if (result)
            return result;
    }
    return 0;
}

// Takes away what registerKeys wrote, as far as it can. A key that is already gone is not an
// error, so running this twice or after a partial registration is fine.
long unregisterKeys(RegistryTarget& registry, RegistryTarget::Key parent, const std::vector<ScriptKey>& keys)
{
    long first = 0;
    auto note = [&first](long result) {
        if (result != 0 && result != kRegNotFound && first == 0)
            first = result;
    };
    for (const ScriptKey& key : keys) {
        if (key.flag == KeyFlag::ForceRemove) {
            note(registry.deleteTree(parent, key.name));
            continue;
        }
        RegistryTarget::Key handle = 0;
        long opened = registry.openKey(parent, key.name, handle);
        if (opened) {
            note(opened);
            continue;
        }
        // Subkeys go first: a key can be deleted only when it has none, and the question below
        // must see what is left after them.
        note(unregisterKeys(registry, handle, key.subkeys));
        bool hasSubkeys = true;
        note(registry.hasSubkeys(handle, hasSubkeys));
        bool remove = key.flag == KeyFlag::None && !hasSubkeys;
        // A key without a flag that still holds other subkeys stays, but loses the named values of
        // the script; its default value is left.
        if (!remove)
            for (const ScriptValue& value : key.values)
                if (!value.name.empty() && key.flag == KeyFlag::None)
                    note(registry.deleteValue(handle, value.name));
        // Closed before the deletion, as an open handle would keep the deleted key alive.
        registry.closeKey(handle);
        if (remove)
            note(registry.deleteKey(parent, key.name));
    }
    return first;
}

} // namespace

// Clears out before parsing. After a failure it may hold the roots read before the error, so the
// result must be checked before out is used; error is empty on success.
bool parseRegistryScript(const std::string& text, const Replacements& replacements, std::vector<ScriptRoot>& out,
                         std::string& error)
{
    Parser parser(text, replacements);
    out.clear();
    bool ok = parser.script(out);
    error = parser.error();
    return ok;
}

long registerScript(RegistryTarget& registry, const std::vector<ScriptRoot>& roots)
{
    for (const ScriptRoot& root : roots) {
        RegistryTarget::Key handle = 0;
        // The root handle belongs to the registry object and is therefore not closed here.
        if (long result = registry.rootKey(root.name, handle))
            return result;
        if (long result = registerKeys(registry, handle, root.keys))
            return result;
    }
    return 0;
}

long unregisterScript(RegistryTarget& registry, const std::vector<ScriptRoot>& roots)
{
    long first = 0;
    for (const ScriptRoot& root : roots) {
        RegistryTarget::Key handle = 0;
        long result = registry.rootKey(root.name, handle);
        // A root that cannot be reached is noted and skipped, and the remaining roots are still
        // cleaned up.
        if (result == 0)
            result = unregisterKeys(registry, handle, root.keys);
        if (result && !first)
            first = result;
    }
    return first;
}

long registerClasses(RegistryTarget& machine, RegistryTarget& user, const std::vector<ScriptRoot>& roots)
{
    long result = registerScript(machine, roots);
    // Success and other errors end here; a refusal alone leads to the user's registry.
    if (result != kRegAccessDenied)
        return result;
    // The refusal may have come halfway, so keys already written are removed before the user's
    // copy is made. The outcome of this cleanup is ignored.
    unregisterScript(machine, roots);
    return registerScript(user, roots);
}

long unregisterClasses(RegistryTarget& machine, RegistryTarget& user, const std::vector<ScriptRoot>& roots)
{
    // Both places are cleaned even if the first fails, because it is not recorded where
    // registration wrote. The machine's error takes precedence in the result.
    long fromMachine = unregisterScript(machine, roots);
    long fromUser = unregisterScript(user, roots);
    return fromMachine ? fromMachine : fromUser;
}

} // namespace Lk::ShellExt
