/*
 * Gives a loop, device or sub-channel its name and registers from the type tables, mirrors them as
 * OPC UA nodes, derives its state and sends its frames. The constructor prepares the folders, then
 * LoadRegisters passes each row to AddRegisterRow, which files the register in one of four lists
 * and has BuildRegisterNode add its node. Requests and writes by name look the register code up in
 * the data list and pass it to Send. SendFrame checks and formats a frame through BuildFrame and
 * hands the text to the environment. An object of unknown type stays without registers and nodes.
 */
#include "model/minimal_base_object.h"

#include "core/fast_with_cache_db.h"
#include "core/integration_services.h"
#include "core/text_grid.h"
#include "core/color_helper.h"
#include "model/frame_builder.h"
#include "core/frame_codes.h"
#include "model/model_env.h"

namespace norva {

// The column names at the end form the key of the configuration table. Their order must match
// confKeys followed by the register id, which FillConfigured puts last.
const TObjectKind kLoopKind{"base_sh_types", "base_sh_registers", "conf_sh", {"sh_id", "shr_id"}};
const TObjectKind kDeviceKind{"base_au_types", "base_au_registers", "conf_devices", {"dev_id", "devr_id"}};
const TObjectKind kSubChannelKind{
    "base_sub_types", "base_sub_registers", "conf_devices_sub", {"dev_id", "dev_subch_id", "subchr_id"}};

namespace {

// These are the numbers stored in reg_type_id; they decide the list a register goes into and the
// kind of node it gets.
enum TRegType { kData = 1, kCommand = 2, kAlarm = 3, kError = 4, kConfigured = 5 };

// Columns of the register query, in this order.
enum TRegColumn { kColName, kColRusName, kColCode, kColWidget, kColWidgetParams, kColRegType, kColId, kColColor };

bool ParseInt(const QString& text, int* value) { return TfastWithCacheDB::ParseInt(text.trimmed(), value); }

}  // namespace

TminimalBaseObject::TminimalBaseObject(TModelEnv& env, const TObjectSetup& setup, int type)
    : env_(env),
      parent_(setup.parent),
      type_(static_cast<std::uint8_t>(type)),
      commands_(QStringLiteral("Kоманды")),
      alarms_(QStringLiteral("Сработки")),
      errors_(QStringLiteral("Ошибки")),
      data_(QStringLiteral("Регистры данных"))
{
    Label = setup.label;
    DatabaseId = setup.databaseId;
    SystemId = setup.systemId;
    if (TfastWithCacheDB* db = env_.Db()) {
        Name = db->SelectString(QStringLiteral("SELECT name FROM %1 WHERE id=?").arg(QLatin1String(setup.kind->typesTable)),
                                {type});
    }
    // An absent database, an unknown type and an empty name all end here. LoadRegisters relies on
    // this, as it uses the database without checking it again.
    typeKnown_ = !Name.isEmpty();
    if (!typeKnown_)
        return;

    // The manager is used only when this is true, so BuildsAddressSpace() must not answer true
    // without one. Node ids are drawn in either case.
    const bool build = env_.BuildsAddressSpace();
    IOpcUaManager* ua = env_.OpcUa();
    OpcUaNodeId = env_.NewNodeId();
    if (build)
        OpcUaNode = ua->AddObjectTypeNodeUnder(setup.parentNode, OpcUaNodeId,
                                               setup.browsePrefix + Name + setup.browseSuffix);
    ownNode_.Set(OpcUaNode);
    if (setup.isDevice) {
        SubFolderNodeId = env_.NewNodeId();
        if (build)
            SubFolder = ua->AddFolderNodeUnder(OpcUaNode, SubFolderNodeId, QStringLiteral("Подканалы "));
    }
    // The folders must exist before LoadRegisters runs, because each register node is hung under
    // the folder of its list.
    for (TRegisterList* list : {&commands_, &alarms_, &errors_, &data_}) {
        const int id = env_.NewNodeId();
        list->SetOpcUaFolder(id, build ? ua->AddFolderNodeUnder(OpcUaNode, id, list->Caption()) : nullptr);
    }
    LoadRegisters(setup);
}

TminimalBaseObject::~TminimalBaseObject() = default;

void TminimalBaseObject::LoadRegisters(const TObjectSetup& setup)
{
    TfastWithCacheDB* db = env_.Db();
    TTextGrid grid;
    db->SelectToGrid(QStringLiteral("SELECT name,rus_name,value_,widget_id,widget_params,reg_type_id,id,eColor "
                                    "FROM %1 WHERE type_id=?")
                         .arg(QLatin1String(setup.kind->registersTable)),
                     &grid, {int(type_)});
    for (int row = 0; row < grid.RowCount(); ++row)
        AddRegisterRow(setup, grid, row);
}

// Code, widget and register type must all be numbers, or the row is logged and skipped. A bad
// colour is milder: the register is kept without one.
void TminimalBaseObject::AddRegisterRow(const TObjectSetup& setup, const TTextGrid& grid, int row)
{
    int code = 0;
    int widget = 0;
    int regType = 0;
    const QString regName = grid.Cell(kColName, row);
    if (!ParseInt(grid.Cell(kColCode, row), &code) || !ParseInt(grid.Cell(kColWidget, row), &widget) ||
        !ParseInt(grid.Cell(kColRegType, row), &regType)) {
        env_.Log(QStringLiteral("%1: строка регистра «%2» (id %3) таблицы %4 пропущена: value_, widget_id или "
                                "reg_type_id не число")
                     .arg(Describe(), regName, grid.Cell(kColId, row), QLatin1String(setup.kind->registersTable)));
        return;
    }
    auto reg = std::make_unique<TRegister>();
    reg->name = regName;
    reg->rus_name = grid.Cell(kColRusName, row);
    reg->RegCode = code;
    reg->WidgetId = widget;
    reg->WidgetParams = grid.Cell(kColWidgetParams, row);
    reg->Owner = this;
    reg->Id = grid.Cell(kColId, row);
    const QString colorText = grid.Cell(kColColor, row).trimmed();
    if (!colorText.isEmpty()) {
        if (const std::optional<TColor> color = ColorFromText(colorText)) {
            reg->HasColor = true;
            reg->Color = *color;
        } else {
            env_.Log(QStringLiteral("%1: цвет «%2» регистра «%3» не распознан")
                         .arg(Describe(), colorText, regName));
        }
    }
    reg->OpcUaNodeId = env_.NewNodeId();

    // Adding a register moves its ownership into the list and empties reg, so the rest of the
    // method works through this plain pointer.
    TRegister* kept = nullptr;
    switch (regType) {
    case kData:
        kept = data_.Add(std::move(reg));
        // A device's group and address come from the setup, not from the database. Loops and
        // sub-channels with registers of the same names do not get them.
        if (setup.isDevice && kept->name == u"group")
            kept->SetValue(setup.group);
        else if (setup.isDevice && kept->name == u"adr")
            kept->SetValue(setup.address);
        break;
    case kCommand:
        kept = commands_.Add(std::move(reg));
        break;
    case kAlarm:
        kept = alarms_.Add(std::move(reg));
        break;
    case kError:
        kept = errors_.Add(std::move(reg));
        break;
    case kConfigured:
        // Filled while reg still owns the register. It then joins the data list, so requests and
        // writes find it by name like any other data register.
        FillConfigured(setup, reg.get());
        reg->FromConfiguration = true;
        kept = data_.Add(std::move(reg));
        break;
    default:
        // A register of an unlisted type is in no list, so it is destroyed on return and gets no
        // node.
        return;
    }
    // Comes last because the node of a configured register copies the register's value, which must
    // be set by then.
    BuildRegisterNode(kept, regType);
}

// Takes the value from one of two sources: zone and sysid come from the setup, the rest from the
// object's row in the configuration table.
void TminimalBaseObject::FillConfigured(const TObjectSetup& setup, TRegister* reg)
{
    if (reg->name == u"zone") {
        reg->SetValue(setup.zone);
        return;
    }
    if (reg->name == u"sysid") {
        reg->SetValue(setup.systemId);
        return;
    }
    // Builds one condition per key column; for a sub-channel the text becomes "dev_id=? AND
    // dev_subch_id=? AND subchr_id=?".
    QString where;
    for (const QString& column : setup.kind->confKeyColumns)
        where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) + column + QStringLiteral("=?");
    // Values are bound by position, so confKeys must hold one value fewer than there are key
    // columns, in the same order.
    QVariantList keys = setup.confKeys;
    keys << reg->Id;
    const QString value = env_.Db()->SelectString(
        QStringLiteral("SELECT value FROM %1 WHERE %2").arg(QLatin1String(setup.kind->confTable), where), keys);
    // The nickname is text and goes to the object, not into the register. It is handled before the
    // empty check, so a missing entry sets an empty nickname.
    if (reg->name == u"nickname") {
        Nickname = value;
        return;
    }
    // With nothing stored, the register keeps the value it was created with, and this is not
    // logged.
    if (value.isEmpty())
        return;
    int number = 0;
    if (!ParseInt(value, &number)) {
        env_.Log(QStringLiteral("%1: значение «%2» регистра «%3» в %4 не число, регистр получает 0")
                     .arg(Describe(), value, reg->name, QLatin1String(setup.kind->confTable)));
        return;
    }
    reg->SetValue(number);
}

// Does nothing without an address space. Each case also stops quietly when the manager returns no
// node, leaving the register usable without one.
void TminimalBaseObject::BuildRegisterNode(TRegister* reg, int regType)
{
    if (!env_.BuildsAddressSpace())
        return;
    IOpcUaManager* ua = env_.OpcUa();
    const QString sampling = QStringLiteral("MinimumSamplingInterval");
    switch (regType) {
    case kData:
    case kConfigured: {
        reg->OpcUaNode = ua->AddVariableNodeUnder(data_.OpcUaFolder(), reg->OpcUaNodeId, reg->rus_name);
        if (!reg->OpcUaNode)
            return;
        // A data register passes itself along with its Value attribute, while a configured one
        // writes its present value as text and passes no register.
        if (regType == kData)
            reg->OpcUaNode->SetAttr(QStringLiteral("Value"), QStringLiteral("1"), reg);
        else
            reg->OpcUaNode->SetAttr(QStringLiteral("Value"), QString::number(reg->GetValue()), nullptr);
        reg->OpcUaNode->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"), nullptr)
            ->SetAttr(sampling, QStringLiteral("1000"), nullptr);
        break;
    }
    case kAlarm:
    case kError: {
        // Alarms and errors get the same kind of node and differ only in the folder it is placed
        // in.
        TRegisterList& list = regType == kAlarm ? alarms_ : errors_;
        reg->OpcUaNode = ua->AddVariableNodeUnder(list.OpcUaFolder(), reg->OpcUaNodeId, reg->rus_name);
        if (!reg->OpcUaNode)
            return;
        reg->OpcUaNode->SetAttr(QStringLiteral("Value"), QStringLiteral("0"), reg)
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("1"), nullptr)
            ->SetAttr(sampling, QStringLiteral("1000"), nullptr);
        break;
    }
    case kCommand: {
        // The method is registered under the same id that its node receives on the next line, with
        // this object as the target of the call.
        ua->RegisterCommandMethod(reg->OpcUaNodeId, this);
        reg->OpcUaNode = ua->AddMethodNodeUnder(commands_.OpcUaFolder(), reg->OpcUaNodeId, reg->rus_name);
        if (!reg->OpcUaNode)
            return;
        // The last two attributes carry the command's register name and the node id of the owning
        // object, which together identify what is to be called.
        reg->OpcUaNode->SetAttr(QStringLiteral("DataType"), QStringLiteral("276"), nullptr)
            ->SetAttr(sampling, QStringLiteral("1000"), nullptr)
            ->SetAttr(QStringLiteral("Executable"), QStringLiteral("1"), nullptr)
            ->SetAttr(QStringLiteral("UserExecutable"), QStringLiteral("1"), nullptr)
            ->SetAttr(QStringLiteral("CallProcParam"), reg->name, nullptr)
            ->SetAttr(QStringLiteral("CallRegProcAddr"), QString::number(OpcUaNodeId), nullptr);
        // Argument nodes take their ids straight from the manager. If one cannot be created, the
        // command node stays without it.
        if (IUA_XML_NODE* in = ua->AddVariableNodeUnder(reg->OpcUaNode, ua->NewNodeId(),
                                                        QStringLiteral("InputArguments"))) {
            in->SetAttr(QStringLiteral("ValueRank"), QStringLiteral("0"), nullptr)
                ->SetAttr(QStringLiteral("Value"), QString(), nullptr)
                ->SetAttr(QStringLiteral("DataType"), QStringLiteral("296"), nullptr)
                ->SetAttr(QStringLiteral("ArgumentType"), QStringLiteral("150"), nullptr)
                ->SetAttr(sampling, QStringLiteral("1000"), nullptr)
                ->SetAttr(QStringLiteral("Description"), QStringLiteral("Это InputArgument"), nullptr);
            ua->AddArgumentObject(in, QStringLiteral("298\\1\\Argument1\\6\\0\\-1\\0\\this is description"));
        }
        if (IUA_XML_NODE* out = ua->AddVariableNodeUnder(reg->OpcUaNode, ua->NewNodeId(),
                                                         QStringLiteral("OutputArguments"))) {
            out->SetAttr(QStringLiteral("Value"), QStringLiteral("0"), nullptr)
                ->SetAttr(QStringLiteral("DataType"), QStringLiteral("296"), nullptr)
                ->SetAttr(QStringLiteral("ArgumentType"), QStringLiteral("150"), nullptr)
                ->SetAttr(sampling, QStringLiteral("1000"), nullptr)
                ->SetAttr(QStringLiteral("Description"), QStringLiteral("Это OutputArgument"), nullptr);
            ua->AddArgumentObject(out, QStringLiteral("298\\1\\Result\\1\\  \\-1\\0\\this is description"));
        }
        break;
    }
    default:
        break;
    }
}

// An active alarm outranks an active error, and of several only the first active one in the list
// is named.
QString TminimalBaseObject::StateText() const
{
    if (const TRegister* alarm = alarms_.FirstActive())
        return alarm->rus_name;
    if (const TRegister* error = errors_.FirstActive())
        return error->rus_name;
    return kNormText;
}

// Tests alarms before errors just as StateText does, so that text and colour describe the same
// condition.
TColor TminimalBaseObject::StateColor() const
{
    if (HasActiveAlarm())
        return kAlarmColor;
    if (HasActiveError())
        return kErrorColor;
    return kNormColor;
}

// Data registers are left alone, so configured values such as zone and sysid survive a reset.
void TminimalBaseObject::ResetRegisters()
{
    alarms_.ResetAll();
    errors_.ResetAll();
}

// A frame that could not be handed over is only logged; the caller is not told.
void TminimalBaseObject::SendText(const QString& text)
{
    if (!env_.SendText(text))
        env_.Log(QStringLiteral("%1: нет менеджера CAN, кадр не отправлен: %2").arg(Describe(), text));
}

// False means that the frame was refused for a value out of range or too much data. True means
// that it was well formed and passed to SendText, not that it went out.
bool TminimalBaseObject::SendFrame(const QString& prefix, int command, int b, int c, int d, const QList<int>& data)
{
    const TFrameText frame = BuildFrame(prefix, command, b, c, d, data);
    if (!frame.Ok()) {
        env_.Log(QStringLiteral("%1: кадр не отправлен: %2").arg(Describe(), frame.error));
        return false;
    }
    SendText(frame.text);
    return true;
}

// A name not found in the data list is logged by DataCode, and nothing is sent.
void TminimalBaseObject::Request(const QString& name)
{
    if (const auto code = DataCode(name))
        Send(kFrameRequest, {*code});
}

// Skips the lookup, so a code that belongs to none of the object's registers can be requested too.
void TminimalBaseObject::RequestByNumber(int code) { Send(kFrameRequest, {code}); }

bool TminimalBaseObject::Write(const QString& name, int value)
{
    const auto code = DataCode(name);
    // The lookup comes first, so an unknown name answers false without calling Send.
    return code && Send(kFrameWrite, {*code, value});
}

// Sends the value the register holds now and leaves the register unchanged; a null register is
// ignored.
void TminimalBaseObject::WriteRegister(const TRegister* reg)
{
    if (reg)
        Send(kFrameWrite, {reg->RegCode, reg->GetValue()});
}

// Searches only the command list, as DataCode searches only the data list, so a name of one kind
// is never sent as the other. The empty result tells the caller to send nothing.
std::optional<int> TminimalBaseObject::CommandCode(const QString& name) const
{
    if (const TRegister* reg = commands_.FindByName(name))
        return reg->RegCode;
    env_.Log(QStringLiteral("%1: нет команды «%2», кадр не отправлен").arg(Describe(), name));
    return std::nullopt;
}

std::optional<int> TminimalBaseObject::DataCode(const QString& name) const
{
    if (const TRegister* reg = data_.FindByName(name))
        return reg->RegCode;
    env_.Log(QStringLiteral("%1: нет регистра «%2», кадр не отправлен").arg(Describe(), name));
    return std::nullopt;
}

}  // namespace norva
