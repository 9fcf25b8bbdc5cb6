#pragma once
// The app's own pictures (SVG, compiled into the program as Qt resources).
#include <QIcon>
#include <QString>

namespace qnfat::shell {

// "qnfat" (the application), "log-info" ... "log-folder" (the process log's).
QIcon ShellIcon(const QString& name);

} // namespace qnfat::shell
