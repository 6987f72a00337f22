#pragma once

// One dialog of the desktop as GTK draws it, in the agent and in the
// sign-in window's program alike (which shows the agent's dialogs above its
// window, so that they are transient for it on X11 and Wayland without
// handing window ids between processes). It follows the desktop's alert
// layout: the icon of its kind, a bold primary text and a secondary text,
// buttons named by their action in the desktop's order (the default, the
// affirmative one, on the right, Cancel on its left), Enter for the default
// and Escape for the cancel answer, Alt + the underlined letter for each.

#include "shell/desktop/DialogRequest.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace qrl::shell::desktop {

// Makes the dialog, not yet shown: modal, transient for parent (may be
// null), its buttons' responses their answers. Texts that are not valid
// UTF-8 are left out (GTK would refuse them).
GtkWidget* make_dialog(const DialogRequest& request, GtkWindow* parent);

// Makes the dialog and shows it; done receives the answer once it ends: the
// pressed button's, or dismissed for Escape, closing, the time-out and
// gtk_dialog_response(GTK_RESPONSE_DELETE_EVENT). The dialog destroys itself
// then, before done is called.
GtkDialog* show_dialog_window(const DialogRequest& request, GtkWindow* parent,
                              std::function<void(int)> done);

// The icon name of an icon value on this desktop's theme ("" for plain).
std::string dialog_icon_name(int icon);

}  // namespace qrl::shell::desktop
