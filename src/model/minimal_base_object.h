#pragma once

#include "core/integration_services.h"
#include "core/tiles_services.h"
#include "model/register_list.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>

namespace norva {

class IUA_XML_NODE;
class TModelEnv;
class TTextGrid;

// Where a kind of panel object finds its type names, register definitions and
// configured values. The configured value of a register is column `value` of
// confTable in the row whose key columns (the register id column last) hold
// the object's keys and the register's id.
struct TObjectKind {
    const char* typesTable;
    const char* registersTable;
    const char* confTable;
    QStringList confKeyColumns;
};

extern const TObjectKind kLoopKind;
extern const TObjectKind kDeviceKind;
extern const TObjectKind kSubChannelKind;

// What the base constructor needs before it reads the registers.
struct TObjectSetup {
    const TObjectKind* kind = nullptr;
    QString databaseId;
    QVariantList confKeys;  // values of the key columns before the register id
    class TminimalBaseObject* parent = nullptr;
    // A device's identity, known before its registers are read; its "group",
    // "adr", "zone" and "sysid" registers take these.
    bool isDevice = false;
    std::uint8_t systemId = 0;
    std::uint8_t address = 0;
    std::uint8_t group = 0;
    std::int32_t zone = 0;
    // The object's node: under parentNode, named browsePrefix + type name + browseSuffix.
    IUA_XML_NODE* parentNode = nullptr;
    QString browsePrefix;
    QString browseSuffix;
    QString label;  // how log lines name the object
};

// Base of loops, devices and sub-channels: the four register lists read from
// the configuration, the state text and colour derived from them, and the
// frame builder every command, request and write leaves through. A QObject so
// that holders other than the owner keep it in a QPointer.
class TminimalBaseObject : public QObject {
public:
    static inline const QString kNormText = QStringLiteral("Норма");
    static constexpr TColor kAlarmColor = 0x0000FF;
    static constexpr TColor kErrorColor = 0x00FFFF;
    static constexpr TColor kNormColor = 0x008000;

    TminimalBaseObject(TModelEnv& env, const TObjectSetup& setup, int type);
    ~TminimalBaseObject() override;

    virtual void SendCommand(const QString& name) = 0;
    void Request(const QString& name);
    void RequestByNumber(int code);
    // True when the write frame was queued; an unknown name or a value the
    // frame cannot carry is refused.
    bool Write(const QString& name, int value);
    void WriteRegister(const TRegister* reg);
    // How log lines name the object ("Шлейф 1 адр. 4").
    const QString& Describe() const { return Label; }

    QString StateText() const;
    TColor StateColor() const;
    bool HasActiveAlarm() const { return alarms_.AnyActive(); }
    bool HasActiveError() const { return errors_.AnyActive(); }
    TRegister* FirstActiveAlarm() const { return alarms_.FirstActive(); }
    TRegister* FirstActiveError() const { return errors_.FirstActive(); }
    TRegister* FindAlarm(int code) const { return alarms_.FindByCode(code); }
    TRegister* FindError(int code) const { return errors_.FindByCode(code); }
    TRegister* FindCommand(int code) const { return commands_.FindByCode(code); }
    TRegister* FindData(int code) const { return data_.FindByCode(code); }
    void ResetRegisters();

    TRegisterList& DataRegisters() { return data_; }
    TRegisterList& CommandRegisters() { return commands_; }
    TRegisterList& AlarmRegisters() { return alarms_; }
    TRegisterList& ErrorRegisters() { return errors_; }
    const TRegisterList& DataRegisters() const { return data_; }
    const TRegisterList& CommandRegisters() const { return commands_; }
    const TRegisterList& AlarmRegisters() const { return alarms_; }
    const TRegisterList& ErrorRegisters() const { return errors_; }

    // Queues the text for the serial link through the CAN frame manager.
    void SendText(const QString& text);
    // Builds the frame and queues it; a frame that cannot be written exactly
    // is refused with a log line and nothing is queued. True when queued.
    bool SendFrame(const QString& prefix, int command, int b, int c, int d, const QList<int>& data);

    std::uint8_t Type() const { return type_; }
    TminimalBaseObject* Parent() const { return parent_; }
    TModelEnv& Env() const { return env_; }
    bool TypeKnown() const { return typeKnown_; }

    QString Label;         // how log lines name the object
    QString Name;          // the type's name
    QString DatabaseId;
    QString Nickname;
    std::uint8_t SystemId = 0;
    std::uint8_t Channel = 0;
    int OpcUaNodeId = 0;
    IUA_XML_NODE* OpcUaNode = nullptr;

protected:
    // Queues the object's own frame around `command` and `data`: loops,
    // devices and sub-channels address theirs differently. True when queued.
    virtual bool Send(int command, const QList<int>& data) = 0;
    // The code of a command or data register by name; refused (logged, empty)
    // when the list has no such name.
    std::optional<int> CommandCode(const QString& name) const;
    std::optional<int> DataCode(const QString& name) const;
    // A device's sub-channel folder, drawn right after the device's own node.
    int SubFolderNodeId = 0;
    IUA_XML_NODE* SubFolder = nullptr;

private:
    void LoadRegisters(const TObjectSetup& setup);
    void AddRegisterRow(const TObjectSetup& setup, const TTextGrid& grid, int row);
    void FillConfigured(const TObjectSetup& setup, TRegister* reg);
    void BuildRegisterNode(TRegister* reg, int regType);

    TModelEnv& env_;
    TminimalBaseObject* parent_;
    std::uint8_t type_;
    bool typeKnown_ = false;
    TRegisterList commands_;
    TRegisterList alarms_;
    TRegisterList errors_;
    TRegisterList data_;
    // Declared last, so it goes first: the node leaves while the registers it binds still exist.
    TOwnedUaNode ownNode_;
};

}  // namespace norva
