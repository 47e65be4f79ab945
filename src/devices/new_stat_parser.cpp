/*
 * Splits a status text at its "!" marks and turns the key into at most one call. ParseStatusLine
 * tries the control-line table first, then the input table, and stops at the first key that
 * matches. Control lines are reached through the dispatcher and inputs through a member-function
 * pointer on the main form; when either owner is absent, the line is dropped.
 */
#include "devices/new_stat_parser.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/model_services.h"

namespace norva {
namespace {

using TInputHandler = void (IMainForm::*)(bool);

struct TInputKey {
    const char16_t* key;
    TInputHandler handler;
};

constexpr TInputKey kInputKeys[] = {
    {u"P0", &IMainForm::OnMainsInput},          {u"P1", &IMainForm::OnReserveInput},
    {u"P2", &IMainForm::OnAuxPowerInput},       {u"B0", &IMainForm::OnEmergencyStartInput},
    {u"B1", &IMainForm::OnEmergencyStopInput},  {u"B2", &IMainForm::OnDoorInput},
};

struct TLineKey {
    const char16_t* key;
    const char16_t* line;
};

constexpr TLineKey kLineKeys[] = {{u"S0", u"1"}, {u"S1", u"2"}, {u"S2", u"3"}};

}  // namespace

std::optional<TStatusText> SplitStatusText(const QString& text)
{
    const qsizetype first = text.indexOf(u'!');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = text.indexOf(u'!', first + 1);
    // For "P0!1!x" the marks are at 2 and 4, so the length is 4 - 2 - 1 = 1 and the value is "1".
    // Without a second mark, -1 makes mid() take the rest.
    const qsizetype valueLength = second < 0 ? -1 : second - first - 1;
    return TStatusText{text.left(first), text.mid(first + 1, valueLength)};
}

TNewStatParser::TNewStatParser(TGlobal& global) : global_(global) {}

void TNewStatParser::ParseStatusLine(const QString& text)
{
    const std::optional<TStatusText> status = SplitStatusText(text);
    if (!status)
        return;
    for (const TLineKey& k : kLineKeys) {
        if (status->key == QStringView(k.key)) {
            // The value goes on unchanged, without the "0" or "1" check made for the inputs.
            SetControlLine(QString::fromUtf16(k.line), status->value);
            return;
        }
    }
    for (const TInputKey& k : kInputKeys) {
        if (status->key != QStringView(k.key))
            continue;
        // The inputs are active low: "0" is on, "1" is off.
        const bool known = status->value == u"0" || status->value == u"1";
        // A value other than "0" or "1" calls no handler, so a garbled line is not taken for
        // "off".
        if (known && global_.MainForm)
            (global_.MainForm->*k.handler)(status->value == u"0");
        return;
    }
    // "P3" to "P6", "I", "G" and any other key are not acted on.
}

void TNewStatParser::SetControlLine(const QString& line, const QString& state)
{
    if (!global_.ManagerDispatcher)
        return;
    if (auto* lines = global_.ManagerDispatcher->Get<IExitControl>(TSlot::ExitControl))
        lines->SetLineState(line, state);
}

}  // namespace norva
