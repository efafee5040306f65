// The progress display's shared rules: the bar, the member-name hand-over
// with at most one pending message, and the cancel question that holds the
// worker at its next poll.
#include "ui/Progress.h"

#include "archive/Archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Lk;
using namespace std::chrono_literals;

namespace {

TEST(ProgressBar, PercentOfTheMember)
{
    struct Case {
        uint64_t done, total;
        unsigned percent;
    } cases[] = {
        {0, 0, 0},
        {50, 99, 50},
        {100, 100, 99},                 // total + 1 keeps an empty member from dividing by zero
        {0x1000000, 0x2000000, 49},     // 32 MiB: floating point
        {0x80000000u, 0xFFFFFFFFu, 50}, // 100 × done would overflow 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu, 99},
        {5, 1, 100}, // a counter ahead of its total never draws past the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ui::progressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(PendingName, LongNamesKeepThePreviousAndOnlyTheFirstPostNotifies)
{
    Ui::PendingName name;
    EXPECT_EQ(name.post("a.txt"), Ui::PendingName::Post::Notify);
    EXPECT_EQ(name.post(std::string(300, 'x')), Ui::PendingName::Post::Ignored);
    EXPECT_EQ(name.post(std::string(259, 'y')), Ui::PendingName::Post::Stored);
    EXPECT_EQ(name.take(), std::string(259, 'y'));
    EXPECT_EQ(name.post(std::string(260, 'z')), Ui::PendingName::Post::Ignored);
    EXPECT_EQ(name.post("b.txt"), Ui::PendingName::Post::Notify);
    EXPECT_EQ(name.take(), "b.txt");
}

// Many tiny members: the display never has two messages queued and ends
// with the last name.
TEST(PendingName, OneMessagePendingAtMostUnderLoad)
{
    Ui::PendingName name;
    std::atomic<int> pending{0}, most{0};
    std::atomic<bool> done{false};
    std::string shown;
    std::thread display([&] {
        while (!done.load() || pending.load() > 0)
            if (pending.load() > 0) {
                pending.fetch_sub(1); // the message leaves the queue, then the window handles it
                shown = name.take();
            }
    });
    for (int i = 0; i < 20000; ++i)
        if (name.post("member" + std::to_string(i)) == Ui::PendingName::Post::Notify) {
            int now = pending.fetch_add(1) + 1;
            most.store(std::max(most.load(), now));
        }
    done.store(true);
    display.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(shown, "member19999");
}

class CancelQuestion : public ::testing::Test {
protected:
    CancelFlag flag;
    Ui::ProgressActivity activity{flag};
    std::atomic<long> polls{0};
    std::atomic<bool> stop{false};
    std::thread worker;

    // A worker that decodes: it polls the flag between windows of output.
    void startDecoding()
    {
        worker = std::thread([this] {
            while (!stop.load() && !flag.isSet())
                polls.fetch_add(1);
        });
    }
    void TearDown() override
    {
        stop.store(true);
        flag.release();
        if (worker.joinable())
            worker.join();
    }
};

TEST_F(CancelQuestion, NotAskedWhileThePauseOfAQuestionLasts)
{
    bool asked = false;
    EXPECT_FALSE(activity.confirmCancel([&] { return asked = true; }));
    activity.resume();
    activity.pause();
    EXPECT_FALSE(activity.confirmCancel([&] { return asked = true; }));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(flag.isSet());
}

TEST_F(CancelQuestion, WorkerHeldWhileAskedAndYesCancels)
{
    activity.resume();
    startDecoding();
    std::this_thread::sleep_for(10ms);
    long during = -1, later = -2;
    bool paused = true;
    EXPECT_TRUE(activity.confirmCancel(
        [&] {
            paused = !activity.isActive();
            std::this_thread::sleep_for(20ms); // the worker reaches its next poll
            during = polls.load();
            std::this_thread::sleep_for(50ms);
            later = polls.load();
            return true;
        }));
    EXPECT_TRUE(paused);
    EXPECT_EQ(during, later) << "the worker went on during the question";
    worker.join();
    EXPECT_TRUE(flag.isSet());
    EXPECT_TRUE(activity.isActive());
}

TEST_F(CancelQuestion, NoGoesOnWhereItWas)
{
    activity.resume();
    startDecoding();
    long atAnswer = 0;
    EXPECT_FALSE(activity.confirmCancel([&] {
        std::this_thread::sleep_for(20ms);
        atAnswer = polls.load();
        return false;
    }));
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(polls.load(), atAnswer);
    EXPECT_FALSE(flag.isSet());
}

// The worker that comes to a question of its own while the cancel question
// is open waits for the answer, and then the display stays paused.
TEST_F(CancelQuestion, PauseOfTheWorkerWaitsForTheAnswer)
{
    activity.resume();
    std::atomic<bool> pausedByWorker{false};
    std::thread questioner;
    activity.confirmCancel([&] {
        questioner = std::thread([&] {
            activity.pause();
            pausedByWorker.store(true);
        });
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(pausedByWorker.load());
        return false;
    });
    questioner.join();
    EXPECT_TRUE(pausedByWorker.load());
    EXPECT_FALSE(activity.isActive());
}

} // namespace
