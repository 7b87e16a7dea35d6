// SPDX-License-Identifier: MIT
#pragma once
// Parvelo's own command line, read before the application object exists, so that --help and
// --version answer without a display. Qt's own options (-platform, -style, …) pass through.
#include <QString>
#include <QStringList>

namespace parvelo {

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool user_folder = false;
    QString error;  // for Action::Error: what was wrong, in German
};

// `args` as argv gives them, the program's name first.
CommandLine parse_command_line(const QStringList& args);

// Texts for standard output; the version comes from the build.
QString help_text();
QString version_text();
// The one line after an error, pointing at --help.
QString usage_hint();

}  // namespace parvelo
