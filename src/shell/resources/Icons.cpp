#include "shell/resources/Icons.h"

// The resources live in a static library: nothing references them, so they
// must be registered by hand before the first use.
static void RegisterShellResources() {
    Q_INIT_RESOURCE(shell);
}

namespace qnfat::shell {

QIcon ShellIcon(const QString& name) {
    static const bool registered = (RegisterShellResources(), true);
    (void)registered;
    return QIcon(QStringLiteral(":/qnfat/icons/%1.svg").arg(name));
}

} // namespace qnfat::shell
