// The co-processor's status lines (after the kind letter): KEY "!" VALUE.
// The split must take the key and value from where they stand, and an input
// handler of the main window runs only for its own key with "0" or "1".

#include "core/global.h"
#include "devices/new_stat_parser.h"
#include "fuzz_check.h"
#include "support/null_main_form.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace norva {
namespace {

class TRecordingMainForm : public test::TNullMainForm {
public:
    void OnMainsInput(bool on) override { Note(u"P0", on); }
    void OnReserveInput(bool on) override { Note(u"P1", on); }
    void OnAuxPowerInput(bool on) override { Note(u"P2", on); }
    void OnEmergencyStartInput(bool on) override { Note(u"B0", on); }
    void OnEmergencyStopInput(bool on) override { Note(u"B1", on); }
    void OnDoorInput(bool open) override { Note(u"B2", open); }

    int calls = 0;
    QString key;
    bool on = false;

private:
    void Note(const char16_t* input, bool value)
    {
        ++calls;
        key = QString::fromUtf16(input);
        on = value;
    }
};

struct TRig {
    TRig()
    {
        global.MainForm = &mainForm;
    }
    QTemporaryDir root;
    TGlobal global{TGlobalOptions{.root = root.path(), .appDir = root.path()}};
    TRecordingMainForm mainForm;
    TNewStatParser parser{global};
};

bool IsInputKey(const QString& key)
{
    for (const char* k : {"P0", "P1", "P2", "B0", "B1", "B2"}) {
        if (key == QLatin1String(k))
            return true;
    }
    return false;
}

void CheckSplit(const QString& text, const std::optional<TStatusText>& status)
{
    const qsizetype mark = text.indexOf(u'!');
    NORVA_FUZZ_CHECK(status.has_value() == (mark >= 0));
    if (!status)
        return;
    NORVA_FUZZ_CHECK(status->key == text.left(mark));
    NORVA_FUZZ_CHECK(!status->value.contains(u'!'));
    NORVA_FUZZ_CHECK(text.startsWith(status->key + u'!' + status->value));
    // The value runs to the second mark or the end.
    const qsizetype end = mark + 1 + status->value.size();
    NORVA_FUZZ_CHECK(end == text.size() || text[end] == u'!');
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    static TRig rig;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TStatusText> status = SplitStatusText(text);
    CheckSplit(text, status);

    rig.mainForm.calls = 0;
    rig.parser.ParseStatusLine(text);
    const bool acted = status && IsInputKey(status->key) &&
                       (status->value == u"0" || status->value == u"1");
    NORVA_FUZZ_CHECK(rig.mainForm.calls == (acted ? 1 : 0));
    if (acted) {
        NORVA_FUZZ_CHECK(rig.mainForm.key == status->key);
        // The inputs are active low.
        NORVA_FUZZ_CHECK(rig.mainForm.on == (status->value == u"0"));
    }
    return 0;
}
