#pragma once

#include <QString>

#include <optional>

namespace norva {

class TGlobal;

// A status text as the co-processor sends it after its kind letter: KEY "!" VALUE.
struct TStatusText {
    QString key;
    QString value;
};

// KEY is the part before the first "!", VALUE the part up to the second "!" or
// the end; further parts are dropped. Nothing when the text holds no "!".
std::optional<TStatusText> SplitStatusText(const QString& text);

// Hands the co-processor's status lines to the owners of the inputs: the main
// window (supply, emergency buttons, door) and the control lines (slot 17).
// Keeps no state: every line is acted on, changed or not.
class TNewStatParser {
public:

    explicit TNewStatParser(TGlobal& global);

    void ParseStatusLine(const QString& text);

private:
    void SetControlLine(const QString& line, const QString& state);

    TGlobal& global_;
};

}  // namespace norva
