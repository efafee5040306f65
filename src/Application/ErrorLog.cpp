// ErrorLog: the text layout, the time lines and the append to the log file.
#include "Application/ErrorLog.h"

#include "platform/System.h"
#include "platform/Text.h"

#include <cstdio>

namespace Lk {
namespace {
// Kept CR LF whatever the platform, since the same text goes to the log window and the log file.
constexpr const char* kLineEnd = "\r\n";
}

std::string currentTimeText()
{
    Platform::LocalTime t;
    std::string text;
    if (!Platform::currentLocalTime(t) || !Platform::formatDateTime(t, text))
        return "不明";
    return text;
}

ErrorLog::ErrorLog() : m_timeText(currentTimeText()) {}

// Registered shown names survive a clear; only the text, the last source and the start time begin
// again.
void ErrorLog::clear()
{
    m_text.clear();
    m_hasEntries = false;
    m_lastSource.clear();
    m_timeText = currentTimeText();
}

void ErrorLog::add(const std::optional<std::string>& source, const std::optional<std::string>& item,
                   const std::optional<std::string>& message)
{
    if (!m_hasEntries) {
        // The start time is that of construction or of the last clear, not of this first entry.
        m_text += std::string("開始日時") + " : " + m_timeText + kLineEnd + kLineEnd;
        m_lastSource.clear();
    }
    // Both sides are shown paths, so a temporary .tar and the user's archive it came from share
    // one heading. An entry without a source stays under the last heading.
    if (source && shownPath(*source) != m_lastSource) {
        m_lastSource = shownPath(*source);
        m_text += "  " + m_lastSource + kLineEnd;
    }
    if (item)
        m_text += "    " + *item + kLineEnd;
    if (message)
        m_text += "      " + *message + kLineEnd;
    m_hasEntries = true;
}

void ErrorLog::finish()
{
    if (!m_hasEntries)
        return;
    m_timeText = currentTimeText();
    m_text += std::string(kLineEnd) + "終了日時" + " : " + m_timeText + kLineEnd + kLineEnd;
}

bool ErrorLog::appendToFile(const std::string& fileName) const
{
    return Platform::appendToFile(fileName, Platform::logFileText(m_text));
}

std::string logWindowText(const std::string& text)
{
    return text.size() > kLogWindowLimit ? text.substr(0, kLogWindowLimit) : text;
}

ErrorLog& errorLog()
{
    // Built on the first call, which therefore sets the start time.
    static ErrorLog log;
    return log;
}

} // namespace Lk
