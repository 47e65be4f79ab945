/*
 * Pins the exact strings HoursToSpeech and MinutesToSpeech return, down to capitals, blanks and
 * the plus signs inside words. Two tables compare chosen inputs literally, and the other cases
 * cover input without a phrase and the whole range 0 to 59. The cases share no state, so they can
 * run in any order.
 */
#include "operator/speech_phrases.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(SpeechPhrases, HoursMatchTheTableExactly)
{
    // Capitals and word endings vary from row to row, so no phrase can be derived from its
    // neighbour.
    const std::pair<const char*, const char*> cases[] = {
        {"00", " Ноль часов "},      {"01", " Один час "},
        {"02", " Два часа "},        {"07", " Семь часов "},
        {"10", " Десять Часов "},    {"11", " Одинадцать Часов "},
        {"12", " Двенадцать часов "}, {"13", " 13 Часов "},
        {"20", " 20 Часов "},        {"21", " 21 Час "},
        {"22", " 22 Часа "},         {"23", " 23 Часа "},
    };
    for (const auto& [hour, phrase] : cases)
        EXPECT_EQ(HoursToSpeech(QString::fromUtf8(hour)), QString::fromUtf8(phrase)) << hour;
}

TEST(SpeechPhrases, HoursOtherThanTwoDigitsHaveNoPhrase)
{
    // The text must match as a whole: "07" has a phrase, "7" and "007" have none. QString's ==
    // treats null and empty alike, so either passes.
    for (const char* text : {"7", "24", "99", " 7", "07 ", "", "ab", "-1", "007"})
        EXPECT_EQ(HoursToSpeech(QString::fromUtf8(text)), QString()) << text;
}

TEST(SpeechPhrases, MinutesMatchTheTableExactly)
{
    // Phrases up to 20 end in a blank, those from 21 on do not.
    const std::pair<int, const char*> cases[] = {
        {0, " р+овно "},
        {1, " Одн+а Мин+ута "},
        {2, " Дв+е Мин+уты "},
        {5, " 5 Мин+ут "},
        {11, " 11 Мин+ут "},
        {20, " 20 Мин+ут "},
        {21, " дв+адцать одн+а Мин+ута"},
        {22, " дв+адцать дв+е Мин+уты"},
        {30, " Тр+идцать Мин+ут"},
        {32, " Тр+идцать две Мин+уты"},
        {40, " С+орок Мин+ут"},
        // As the speech process has always received them: 41 with "Мин+ут", and
        // the doubled blank of 42 to 49.
        {41, " С+орок одн+а Мин+ут"},
        {42, " С+орок две  Мин+уты"},
        {43, " С+орок 3  Мин+уты"},
        {49, " С+орок 9  Мин+ут"},
        {50, " Пятьдесят Мин+ут"},
        {51, " Пятьдесят одн+а Мин+ута"},
        {59, " Пятьдесят 9 Мин+ут"},
    };
    for (const auto& [minute, phrase] : cases)
        EXPECT_EQ(MinutesToSpeech(minute), QString::fromUtf8(phrase)) << minute;
}

TEST(SpeechPhrases, EveryMinuteHasAPhraseAndNoOtherValueHas)
{
    for (int minute = 0; minute < 60; ++minute) {
        const QString phrase = MinutesToSpeech(minute);
        EXPECT_TRUE(phrase.startsWith(u' ')) << minute;
        // This stem begins all three endings of the word, so one check covers them; minute 0 is
        // the phrase without it.
        EXPECT_TRUE(phrase.contains(QStringLiteral("Мин+ут")) || minute == 0) << minute;
    }
    EXPECT_EQ(MinutesToSpeech(60), QString());
    EXPECT_EQ(MinutesToSpeech(255), QString());
    EXPECT_EQ(MinutesToSpeech(-1), QString());
}

}  // namespace
}  // namespace norva
