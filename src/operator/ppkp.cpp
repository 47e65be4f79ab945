/*
 * Turns a panel's host name and two addresses into a routing configuration, a hosts file and a
 * list of system commands, and has a worker run them. Each value passes through its Usable
 * function, so an invalid one drops its step just as a blank one does. ApplyNetworkConfig first
 * writes the two files into the program folder, because the commands copy them from there to the
 * system. The worker then gets two batches: the callback of the first stores the panel id and
 * starts the second, the restart of the routing daemon.
 */
#include "operator/ppkp.h"

#include "core/forms_services.h"
#include "core/global.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace norva {

namespace {

// The old connection is deleted first, since adding one of the same name would leave both. On a
// node that has none the delete ends with a nonzero code and so shows up among the failed
// commands. The /24 here must agree with the one in NetworkLine.
QList<QStringList> Interface(const QString& name, const QString& address)
{
    return {
        {"sudo", "nmcli", "c", "delete", name},
        {"sudo", "nmcli", "connection", "add", "type", "ethernet", "autoconnect", "yes", "con-name", name,
         "ipv4.method", "manual", "ifname", name, "ipv4.address", address + QStringLiteral("/24")},
        {"sudo", "nmcli", "c", "up", name},
    };
}

// Keeps the first three numbers and puts 0 for the fourth, which is the network of a /24 mask. The
// address must have passed ValidIpv4, as the split is not checked here.
QString NetworkLine(const QString& address)
{
    const QStringList parts = address.split(u'.');
    return QStringLiteral("           network ") + parts.mid(0, 3).join(u'.') +
           QStringLiteral(".0/24 area 0.0.0.1");
}

// QSaveFile writes to a temporary file and replaces the target only in commit(). After a failed
// open or a short write commit() is not reached, and the earlier file stays whole.
bool WriteWhole(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

}  // namespace

Tppkp::Tppkp(QString key, QString title, QString panelId, QString hostName)
    : Key(std::move(key)), Title(std::move(title)), PanelId(std::move(panelId)), HostName(std::move(hostName))
{
}

bool Tppkp::ValidHostName(const QString& name)
{
    // One character at each end and up to 61 between them give the limit of 63; the optional group
    // lets a single character pass as a label.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (name.isEmpty() || name.size() > 253)
        return false;
    // The split keeps empty parts, so two dots in a row or a dot at the end give an empty label,
    // which the pattern refuses.
    const QStringList labels = name.split(u'.');
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

bool Tppkp::ValidIpv4(const QString& address)
{
    const QStringList parts = address.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // At most three characters keep the number at 999 or below, so toInt() further down cannot
        // overflow.
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Checked character by character because toInt() alone would also take a sign, as in "+5".
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

QString Tppkp::UsableHostName() const
{
    const QString name = HostName.trimmed();
    return ValidHostName(name) ? name : QString();
}

QString Tppkp::UsableIpv4a() const
{
    const QString address = Ipv4a.trimmed();
    return ValidIpv4(address) ? address : QString();
}

QString Tppkp::UsableIpv4b() const
{
    const QString address = Ipv4b.trimmed();
    return ValidIpv4(address) ? address : QString();
}

QString Tppkp::RoutingConfigText() const
{
    QStringList lines = {
        "log syslog informational",
        "frr version 7.5.1",
        "frr defaults traditional",
        QStringLiteral("hostname ") + UsableHostName(),
        "no ipv6 forwarding",
        // The daemon reads only this spelling of the switch.
        "service integrated-vtysh-config",
        "!",
        "interface wlan0",
        "\tip ospf passive",
        "!",
        "interface eth0",
        "\tip ospf dead-interval 10",
        "\tip ospf hello-interval 5",
        "!",
        "interface eth1",
        "\tip ospf dead-interval 10",
        "\tip ospf hello-interval 5",
        "!",
        "router ospf",
    };
    // A panel with neither address usable still gets the "router ospf" section, only without
    // network lines.
    if (!UsableIpv4a().isEmpty())
        lines << NetworkLine(UsableIpv4a());
    if (!UsableIpv4b().isEmpty())
        lines << NetworkLine(UsableIpv4b());
    lines << "!" << "line vty" << "!";
    // join() puts LF between the lines only, so the last one gets its own.
    return lines.join(u'\n') + u'\n';
}

QByteArray Tppkp::HostsWithName(const QByteArray& hosts, const QString& hostName)
{
    const QByteArray line = "127.0.1.1 " + hostName.toUtf8();
    QList<QByteArray> lines = hosts.split('\n');
    // A text ending in LF splits into a last empty piece. Left in, it would put a blank line
    // before an appended entry and double the final LF.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool placed = false;
    QList<QByteArray> out;
    for (const QByteArray& existing : lines) {
        // simplified() turns tabs and runs of blanks into single blanks, so the first field is the
        // address however the line is spaced. A commented line begins with "#" and is kept as it
        // is.
        const QList<QByteArray> fields = existing.simplified().split(' ');
        if (fields.value(0) == "127.0.1.1") {
            // The new line takes the place of the first match and later matches are dropped: of
            // the lines A, match, B, match there remain A, new line, B. Other names on a replaced
            // line go with it.
            if (!placed)
                out << line;
            placed = true;
            continue;
        }
        out << existing;
    }
    if (!placed)
        out << line;
    return out.join('\n') + '\n';
}

// With everything usable the list has 2 + 3 + 3 + 1 = 9 commands.
QList<QStringList> Tppkp::CommandsBeforeRestart(const TPaths& paths, const QString& appDir, bool hostsCopied) const
{
    QList<QStringList> commands;
    const QString host = UsableHostName();
    // The host name changes only together with the hosts file, and the file goes first, so the new
    // name already has its entry when it takes effect.
    if (!host.isEmpty() && hostsCopied) {
        commands << QStringList{"sudo", "cp", appDir + QStringLiteral("hosts"), paths.Map(QStringLiteral("/etc/hosts"))};
        commands << QStringList{"sudo", "nmcli", "g", "hostname", host};
    }
    if (!UsableIpv4a().isEmpty())
        commands << Interface(QStringLiteral("eth0"), UsableIpv4a());
    if (!UsableIpv4b().isEmpty())
        commands << Interface(QStringLiteral("eth1"), UsableIpv4b());
    commands << QStringList{"sudo", "cp", "-f", appDir + QStringLiteral("frr.conf"), paths.Map(QStringLiteral("/etc/frr/"))};
    return commands;
}

QStringList Tppkp::RestartCommand()
{
    return {"sudo", "service", "frr", "restart"};
}

void Tppkp::ApplyNetworkConfig(TGlobal& global, ICommandWorker* worker,
                               std::function<void(bool, const QStringList&)> done) const
{
    // On this path `done` is called before the method returns; otherwise it is called from the
    // worker's callback.
    if (!worker) {
        global.Log(QStringLiteral("Сетевые настройки ППКП ") + PanelId + QStringLiteral(" не применены: нет исполнителя команд"));
        if (done)
            done(false, {});
        return;
    }
    // A blank value equals its usable form and is passed over in silence; only a value that was
    // filled in and refused differs and is logged.
    if (HostName.trimmed() != UsableHostName())
        global.Log(QStringLiteral("ППКП ") + PanelId + QStringLiteral(": недопустимое имя узла, пропущено: ") + HostName);
    if (Ipv4a.trimmed() != UsableIpv4a())
        global.Log(QStringLiteral("ППКП ") + PanelId + QStringLiteral(": недопустимый адрес eth0, пропущен: ") + Ipv4a);
    if (Ipv4b.trimmed() != UsableIpv4b())
        global.Log(QStringLiteral("ППКП ") + PanelId + QStringLiteral(": недопустимый адрес eth1, пропущен: ") + Ipv4b);

    bool hostsCopied = false;
    if (!UsableHostName().isEmpty()) {
        QFile hosts(global.Paths.Map(QStringLiteral("/etc/hosts")));
        if (hosts.open(QIODevice::ReadOnly)) {
            hostsCopied = WriteWhole(global.AppDir + QStringLiteral("hosts"), HostsWithName(hosts.readAll(), UsableHostName()));
        }
        if (!hostsCopied)
            global.Log(QStringLiteral("Не удалось скопировать /etc/hosts: имя узла не меняется"));
    }
    if (!WriteWhole(global.AppDir + QStringLiteral("frr.conf"), RoutingConfigText().toUtf8()))
        global.Log(QStringLiteral("Не удалось записать frr.conf"));

    // The callbacks hold copies and not `this`, so the panel object may be gone when they run. The
    // global object and the worker are held by pointer and must outlive both batches.
    const QString panelId = PanelId;
    TGlobal* g = &global;
    const QList<QStringList> commands = CommandsBeforeRestart(global.Paths, global.AppDir, hostsCopied);
    // Pairs each result with its command by position. Commands for which no result came back are
    // not listed.
    const auto failedOf = [](const QList<QStringList>& argvs, const QList<TCommandResult>& results) {
        QStringList failed;
        for (int i = 0; i < results.size() && i < argvs.size(); ++i)
            if (!results[i].started || results[i].timedOut || results[i].exitCode != 0)
                failed << argvs[i].join(u' ');
        return failed;
    };
    worker->RunInOrder(commands, false,
                       [g, worker, panelId, done, commands, failedOf](const QList<TCommandResult>& results) {
                           const QStringList failed = failedOf(commands, results);
                           // Stored even when some commands of the first batch failed; those are
                           // only reported through `done`.
                           g->Settings.IniWriteString(QStringLiteral("CurrentPPKPID"), QStringLiteral("id"), panelId);
                           worker->RunInOrder({RestartCommand()}, false,
                                              [done, failed, failedOf](const QList<TCommandResult>& restart) {
                                                  if (done)
                                                      done(true, failed + failedOf({RestartCommand()}, restart));
                                              });
                       });
}

}  // namespace norva
