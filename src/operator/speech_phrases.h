#pragma once

#include <QString>

namespace norva {

// Spoken phrases of the clock announcements, written for the outside speech
// process: "+" stands before the stressed vowel; the blanks around the words
// are part of the phrases.

// Phrase of an hour given as two digits "00".."23"; empty for any other text.
QString HoursToSpeech(QStringView hour);
// Phrase of a minute 0..59; empty for any other value.
QString MinutesToSpeech(int minute);

}  // namespace norva
