#pragma once

struct xcb_connection_t;

namespace testing_fixtures {

// A TEST FIXTURE ONLY: an X connection that this process speaks on but that the
// X server counts as another program's. The server learns a local client's
// process from its socket, as it was when the socket connected; here a child
// process makes that connection and ends, and this process takes the socket
// over. So a test can be the other programs on the desk and the program itself
// at once. Local displays only (":N"); the caller disconnects it. Where it
// cannot be made, the connection returned has an error (xcb_connection_has_error).
xcb_connection_t* connectAsAnotherProcess(const char* display = nullptr);

}  // namespace testing_fixtures
