// The run's problems as one text grouped by source, shown at the end.
//
// Lines end in CR LF; a source line is written only when the source differs
// from the last one written, so the entries of one archive stay together.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace Lk {

class ErrorLog {
public:
    ErrorLog();
    void add(const std::optional<std::string>& source, const std::optional<std::string>& item,
             const std::optional<std::string>& message);
    void finish();
    const std::string& text() const { return m_text; }
    size_t length() const { return m_text.size(); }
    bool hasEntries() const { return m_hasEntries; }
    bool appendToFile(const std::string& fileName) const;
    void clear();
    // A file of the program's own (the .tar of a compressed tar, made in the
    // temporary directory) is named in the log and in questions by the
    // user's file it came from.
    void showAs(const std::string& path, const std::string& shown) { m_shownAs[path] = shown; }
    const std::string& shownPath(const std::string& path) const
    {
        auto it = m_shownAs.find(path);
        return it == m_shownAs.end() ? path : it->second;
    }

private:
    std::string m_text;
    bool m_hasEntries = false;
    std::string m_lastSource;
    std::string m_timeText;
    std::map<std::string, std::string> m_shownAs;
};

// The log's window holds at most this many bytes of the text.
constexpr size_t kLogWindowLimit = 32767;
std::string logWindowText(const std::string& text);

// "2026年12月18日 14:05:09", or "不明" when the clock cannot be read.
std::string currentTimeText();

// The process's log.
ErrorLog& errorLog();

} // namespace Lk
