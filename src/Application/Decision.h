// The run's answers to the overwrite and password questions. A question
// answers go or skip with a scope (this member, this archive, every archive
// of the run); the run keeps the answer as its decision until the scope
// ends, and asks again once it is forgotten.
#pragma once

#include <string>

namespace Lk {

enum class Decision : int {
    Ask = 0,
    GoMember = 1,
    GoArchive = 2,
    GoRun = 3,
    SkipMember = 4,
    SkipArchive = 5,
    SkipRun = 6,
    SaveAs = 7, // overwrite only: go under the name the question gave
};

// The scope radio buttons of the two questions.
enum class DecisionScope : int { ThisFile = 1, ThisArchive = 2, AllArchives = 3 };

constexpr Decision goDecision(DecisionScope scope) { return static_cast<Decision>(static_cast<int>(scope)); }
constexpr Decision skipDecision(DecisionScope scope) { return static_cast<Decision>(3 + static_cast<int>(scope)); }

constexpr bool isGo(Decision d) { return d >= Decision::GoMember && d <= Decision::GoRun; }
constexpr bool isSkip(Decision d) { return d >= Decision::SkipMember && d <= Decision::SkipRun; }

// A decision for this member ends when the next member starts.
constexpr Decision forNextMember(Decision d)
{
    return d == Decision::GoMember || d == Decision::SkipMember ? Decision::Ask : d;
}

// Only a decision for every archive outlives its archive.
constexpr Decision forNextArchive(Decision d)
{
    return d == Decision::GoRun || d == Decision::SkipRun ? d : Decision::Ask;
}

// The answer of the password question: on go, the password to use.
struct PasswordAnswer {
    Decision decision = Decision::Ask;
    std::string password;
};

} // namespace Lk
