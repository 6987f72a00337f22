#pragma once

// The windows module's side (GTK): dialogs drawn in this process and what
// they are transient for. The front end reaches it through Windows.h.
//
// Threads: the UI thread only.

#include "shell/desktop/DialogView.h"
#include "shell/desktop/Windows.h"

#include <functional>

namespace qrl::shell::desktop {

// Draws a dialog transient for the parent set last (a dialog_drawer of
// Dialogs.h).
std::function<void()> draw_dialog(const DialogRequest& request, std::function<void(int)> done);

// The agent's window dialogs are transient for while it shows (nullptr:
// none). The window must call it again with nullptr before it goes.
void set_dialog_parent(GtkWindow* parent);

// The module's windows (GTK must have been started).
Windows& gtk_windows();

}  // namespace qrl::shell::desktop
