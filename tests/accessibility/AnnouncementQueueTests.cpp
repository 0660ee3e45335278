#include "AnnouncementQueue.h"

#include <gtest/gtest.h>

namespace
{
    using Kind = AnnouncementQueue::Kind;

    /** The queue on a clock of its own: what it gives, each text with the time it was given. */
    struct Reader
    {
        AnnouncementQueue queue;
        double now = 0.0;
        juce::StringArray heard;

        // Advances the clock to each due time, taking what is due, until nothing waits.
        void readAll()
        {
            for (int guard = 0; guard < 100; ++guard)
            {
                while (const auto text = queue.takeDue (now))
                    heard.add (*text + "@" + juce::String ((int) now));

                const auto due = queue.nextDueMs();

                if (! due)
                    return;

                ASSERT_GT (*due, now) << "a text waits but is due now: " << heard.joinIntoString (", ").toStdString();
                now = *due;
            }

            FAIL() << "the queue never emptied: " << heard.joinIntoString (", ").toStdString();
        }

        std::string said() const   { return heard.joinIntoString (", ").toStdString(); }
    };

    TEST (AnnouncementQueue, EachTextComesOnceTheOneBeforeHasBeenSaid)
    {
        Reader r;
        r.queue.add ("Checking device...", Kind::text);
        r.queue.add ("Erasing...", Kind::text);
        r.queue.add ("Programming...", Kind::text);
        r.readAll();

        const auto afterChecking = (int) AnnouncementQueue::speakingMs ("Checking device...");
        const auto afterErasing = afterChecking + (int) AnnouncementQueue::speakingMs ("Erasing...");
        EXPECT_EQ (r.said(), "Checking device...@0, Erasing...@" + std::to_string (afterChecking)
                                 + ", Programming...@" + std::to_string (afterErasing));
    }

    TEST (AnnouncementQueue, AFirstTextComesAtOnceAndALaterOneAfterAQuietSpell)
    {
        AnnouncementQueue queue;
        queue.add ("Erasing...", Kind::text);
        EXPECT_EQ (queue.takeDue (1000.0).value_or ("(none)"), "Erasing...");

        // Said by the time the next comes: no waiting.
        queue.add ("Programming...", Kind::text);
        EXPECT_EQ (queue.takeDue (1000.0 + AnnouncementQueue::speakingMs ("Erasing...")).value_or ("(none)"), "Programming...");
        EXPECT_FALSE (queue.nextDueMs().has_value());
        EXPECT_FALSE (queue.takeDue (1.0e9).has_value());
    }

    TEST (AnnouncementQueue, LongerTextsTakeLongerToSay)
    {
        EXPECT_GT (AnnouncementQueue::speakingMs ("Checking device..."), AnnouncementQueue::speakingMs ("40%"));
        EXPECT_GT (AnnouncementQueue::speakingMs ("40%"), 0.0);
    }

    // A figure waiting is stale once anything comes after it; a text is never dropped.
    TEST (AnnouncementQueue, OnlyTheNewestProgressFigureWaits)
    {
        struct Step { const char* text; Kind kind; };
        struct Case { std::vector<Step> added; const char* expected; };

        const Case cases[] = {
            { { { "Programming...", Kind::text }, { "10%", Kind::progress }, { "20%", Kind::progress }, { "30%", Kind::progress } },
              "Programming..., 30%" },
            { { { "10%", Kind::progress }, { "20%", Kind::progress }, { "Verifying", Kind::text }, { "30%", Kind::progress } },
              "Verifying, 30%" },
            { { { "Erasing...", Kind::text }, { "Programming...", Kind::text }, { "50%", Kind::progress } },
              "Erasing..., Programming..., 50%" },
            { { { "Erasing...", Kind::text }, { "", Kind::text }, { "Programming...", Kind::text } },
              "Erasing..., Programming..." },
        };

        for (const auto& c : cases)
        {
            Reader r;

            for (const auto& step : c.added)
                r.queue.add (step.text, step.kind);

            r.readAll();
            juce::StringArray texts;

            for (const auto& h : r.heard)
                texts.add (h.upToLastOccurrenceOf ("@", false, false));

            EXPECT_EQ (texts.joinIntoString (", ").toStdString(), c.expected) << "heard " << r.said();
        }
    }

    TEST (AnnouncementQueue, ANewScreenTakesEveryTextWaitingButNoFigure)
    {
        AnnouncementQueue queue;
        queue.add ("Erasing...", Kind::text);
        ASSERT_TRUE (queue.takeDue (0.0).has_value());
        queue.add ("Programming...", Kind::text);
        queue.add ("90%", Kind::progress);
        queue.add ("Your Corvella Compressor is up-to-date!", Kind::text);

        EXPECT_EQ (queue.takeAll (10.0).joinIntoString (", "), "Programming..., Your Corvella Compressor is up-to-date!");
        EXPECT_FALSE (queue.nextDueMs().has_value());

        // What follows waits for the last of them to be said.
        queue.add ("CLOSE", Kind::text);
        const auto free = 10.0 + AnnouncementQueue::speakingMs ("Your Corvella Compressor is up-to-date!");
        EXPECT_FALSE (queue.takeDue (free - 1.0).has_value());
        EXPECT_EQ (queue.nextDueMs().value_or (-1.0), free);
        EXPECT_EQ (queue.takeDue (free).value_or ("(none)"), "CLOSE");
    }
}
