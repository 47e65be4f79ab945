/*
 * Scans the arguments once from left to right into a TAppOptions, where a later option overrides
 * an earlier one and the environment's root is just the starting value. The first missing value
 * stops the scan.
 */
#include "app_options.h"

namespace norva {

TAppOptions ParseAppOptions(const QStringList& arguments, const QString& rootFromEnvironment)
{
    TAppOptions options;
    if (!rootFromEnvironment.isEmpty())
        options.root = rootFromEnvironment;
    // Index 0 is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Captures `i` by reference and moves it onto the value, so in `--root /tmp/p` the loop
        // does not see `/tmp/p` as an argument of its own.
        auto value = [&](const QString& name) -> QString {
            if (i + 1 >= arguments.size()) {
                options.error = QStringLiteral("после %1 нужен каталог").arg(name);
                return {};
            }
            return arguments[++i];
        };
        if (arg == u"--root") {
            options.root = value(arg);
        } else if (arg.startsWith(u"--root=")) {
            // 7 is the length of `--root=`; with nothing after it the root becomes empty and is
            // refused below.
            options.root = arg.mid(7);
        } else if (arg == u"--app-dir") {
            options.appDir = value(arg);
        } else if (arg.startsWith(u"--app-dir=")) {
            options.appDir = arg.mid(10);
        } else if (arg == u"--help" || arg == u"-h") {
            options.help = true;
        } else {
            options.ignored << arg;
        }
        if (!options.error.isEmpty())
            break;
    }
    if (options.error.isEmpty() && (options.root.isEmpty()))
        options.error = QStringLiteral("пустой корневой каталог");
    return options;
}

QString AppUsage()
{
    return QStringLiteral(
        "norva [--root DIR] [--app-dir DIR] [-platform NAME]\n"
        "  --root DIR     каталог, под которым лежат пути панели (/norva, /dev, /sys, /etc);\n"
        "                 по умолчанию NORVA_ROOT или /\n"
        "  --app-dir DIR  каталог программы (база конфигурации workingConf/data.vantor, архив);\n"
        "                 по умолчанию каталог исполняемого файла\n");
}

}  // namespace norva
