// The one way modal dialogs are run, so that tests (and headless runs) can answer them.
#pragma once

#include <functional>

#include "plinth/export.h"

class QDialog;

namespace plinth {

// Answers a dialog in place of the user: gets the dialog, fully built and not shown,
// and returns the modal result the dialog would have ended with.
using ModalAnswer = std::function<int(QDialog& dialog)>;

// Installs an answerer for every modal dialog of the process (all deliverables share it);
// returns the previous one. An empty function restores the real dialogs.
PLINTH_API ModalAnswer SetModalAnswer(ModalAnswer answer);

// Shows the dialog modally and returns its result, unless an answerer is installed.
// When the environment variable CORVANE_MODAL_LOG names a file and no answerer is
// installed, the dialog is not shown: a line "<window title>\t<text of its labels>" is
// appended to that file and the result is the one of its default button (0 without).
PLINTH_API int ExecModal(QDialog& dialog);

}  // namespace plinth
