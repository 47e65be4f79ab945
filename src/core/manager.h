#pragma once

#include <QString>
#include <QStringList>

namespace norva {

class TAliase;
class TLog;
class IUA_XML_NODE;

// Base of every back-end component. A manager takes coded messages: an integer
// code whose meaning is its own and a name=value text (see message_text.h).
class TManager {
public:
    TManager(TAliase* eventContext, TLog* log);
    virtual ~TManager();
    TManager(const TManager&) = delete;
    TManager& operator=(const TManager&) = delete;

    // Answers whether the manager acted.
    virtual bool HandleMessage(int code, const QString& text) = 0;

    // Stops what the manager runs beside the GUI thread (threads, timers), so
    // the process can end cleanly. Called once, before destruction.
    virtual void Shutdown() {}

    // Splits the text into the own list and merges its items into the event
    // context, which then becomes the list the handler reads.
    void ParseParams(const QString& text);

    void SetDebug(bool on) { debug_ = on; }
    bool Debug() const { return debug_; }

    // A parameter of the current list; empty when absent or no list is current yet.
    QString Param(QStringView name) const;
    const QStringList& OwnParams() const { return ownParams_; }
    bool CurrentIsEventContext() const { return current_ == Current::EventContext; }

    // Folder in the OPC UA address space; set only for the loop and zone managers.
    int OpcUaFolderNodeId = 0;
    IUA_XML_NODE* OpcUaFolder = nullptr;

protected:
    // Writes the line to the log window while the debug switch is on.
    void DebugLog(const QString& line) const;
    void Log(const QString& line) const;

    TAliase* eventContext() const { return eventContext_; }

private:
    enum class Current { Unset, Own, EventContext };

    bool debug_ = false;
    QStringList ownParams_;
    Current current_ = Current::Unset;
    TAliase* eventContext_;
    TLog* log_;
};

}  // namespace norva
