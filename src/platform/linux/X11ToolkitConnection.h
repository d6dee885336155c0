#pragma once

// Qt's own connection to the X server, which draws the app's windows.
namespace X11ToolkitConnection {

// Room in the connection for a few repaints of a window, which Qt sends whole in the request: while the X
// server is busy with another client, a repaint then waits in the buffer rather than the main thread at its
// write. As much as the system allows, up to 4 MB. After the application object exists; nothing happens on
// another platform.
void enlargeSendBuffer();

} // namespace X11ToolkitConnection
