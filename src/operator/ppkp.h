#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace norva {

class ICommandWorker;
class TGlobal;
class TPaths;

// One panel of an installation: what its button shows and the network
// identity this node takes when the engineer picks it.
class Tppkp {
public:
    Tppkp(QString key, QString title, QString panelId, QString hostName);

    QString Key;
    QString Title;
    QString PanelId;
    QString HostName;
    QString Ipv4a;  // eth0
    QString Ipv4b;  // eth1

    // The values end up in command lines, so they are checked first; one that
    // fails counts as blank. Host names as RFC 1123 has them (ASCII letters,
    // digits, inner hyphens, labels of 1 to 63, 253 in all), so none reads as
    // an option; addresses four decimals 0 to 255.
    static bool ValidHostName(const QString& name);
    static bool ValidIpv4(const QString& address);
    QString UsableHostName() const;
    QString UsableIpv4a() const;
    QString UsableIpv4b() const;

    // The routing daemon's configuration, each line ending in LF.
    QString RoutingConfigText() const;
    // The hosts file with this node's "127.0.1.1" line in place of an
    // existing one, appended when there is none.
    static QByteArray HostsWithName(const QByteArray& hosts, const QString& hostName);

    // The commands in their order. `hostsCopied`: the copy of the hosts file
    // could be made (else its two commands are left out).
    QList<QStringList> CommandsBeforeRestart(const TPaths& paths, const QString& appDir, bool hostsCopied) const;
    static QStringList RestartCommand();

    // Gives this node the panel's identity: the hosts copy and frr.conf in the
    // program folder, the commands in order on the command worker, the panel
    // id into the settings before the routing daemon restarts. `done` runs on
    // the GUI thread after the last command finished; false when nothing could
    // run (no command worker). `failed`: the commands that did not end with 0.
    void ApplyNetworkConfig(TGlobal& global, ICommandWorker* worker,
                            std::function<void(bool ran, const QStringList& failed)> done = {}) const;
};

}  // namespace norva
