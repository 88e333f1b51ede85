#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Video/Picture.h"

// Reading the X11 screen for capture over XCB: RandR 1.5 monitors, EWMH
// windows, MIT-SHM images (plain GetImage where SHM cannot attach), DAMAGE for
// changed areas and the XFIXES cursor. One connection, used from one thread.
namespace platform::capture {

using video::PixelRect;

struct Monitor {
    std::uint32_t id = 0;  // the monitor's name atom
    std::string name;
    PixelRect area;  // root coordinates
    bool primary = false;
    // dot clock / (htotal x vtotal) of its first output's mode; none where unknown or 0.
    std::optional<double> refreshRate;
    bool operator==(const Monitor&) const = default;
};

struct Window {
    std::uint32_t id = 0;
    std::string title;    // _NET_WM_NAME, else WM_NAME
    std::string appName;  // the class part of WM_CLASS
    // This process's id for a window one of its connections made (a connection
    // listed in OwnClients, or any the X server says is of this process); for
    // any other, _NET_WM_PID when WM_CLIENT_MACHINE names this host (another
    // machine's process ids mean nothing here).
    std::optional<std::int32_t> pid;
    PixelRect frame;  // root coordinates, decorations (_NET_FRAME_EXTENTS) included
    bool viewable = false;
    bool operator==(const Window&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// The cursor sprite, premultiplied ARGB, placed in root coordinates.
struct Cursor {
    int x = 0;  // top-left of the image
    int y = 0;
    int width = 0;
    int height = 0;
    std::uint32_t serial = 0;
    std::vector<std::uint32_t> argb;
};

// outsideScreen: the area does not lie on the screen as it is now, because it never
// did or because the screen changed under it (RandR) after its size was read; the
// screen can be read again at its new size. failed: the screen could not be read.
enum class GrabError : std::uint8_t { outsideScreen, failed };

// The names this host has gone by while this process runs: the name now, read
// afresh on every question (the host can be renamed at any time), and every
// earlier name read since the process started. Another program's window made
// before a rename still names the old host in WM_CLIENT_MACHINE, one made after
// it the new one; both are this host's. A name the host had only while nobody
// asked is not known, so this process's own windows are never judged by it
// (OwnClients).
class HostNames {
public:
    using Reader = std::function<std::optional<std::string>()>;

    // The one of this process, first read when the program starts.
    static HostNames& shared();

    // Whether `machine` names this host, now or under a name it had before.
    bool isThisHost(std::string_view machine);
    // Reads the name now and keeps it; none when it cannot be read.
    std::optional<std::string> current();

    // Where the name is read from (gethostname unless replaced); tests change it.
    void setReader(Reader reader);

private:
    HostNames();
    std::optional<std::string> currentLocked();

    std::mutex mutex_;
    Reader reader_;
    std::vector<std::string> seen_;
};

// The kernel's host name (gethostname); none when it cannot be read.
std::optional<std::string> systemHostName();

class X11Screen {
public:
    // nullptr takes $DISPLAY. Without SHM (or where it cannot attach) images come by GetImage.
    static std::expected<std::unique_ptr<X11Screen>, std::string> open(const char* display = nullptr,
                                                                       bool allowSharedMemory = true);
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    // Active monitors, the main one (displays::findMain) first and the only one marked
    // primary; the whole screen as one when RandR lists none.
    std::vector<Monitor> monitors();
    // Managed windows from _NET_CLIENT_LIST_STACKING, topmost first.
    std::vector<Window> windows();
    // One window now; none when it no longer exists.
    std::optional<Window> window(std::uint32_t id);
    std::optional<Point> pointer();
    // The current cursor; none where XFIXES does not answer.
    std::optional<Cursor> cursor();

    // The area of the root window as BGRX, read into the shared segment (or a
    // reply buffer) that the view points into; valid, and writable, until the
    // next grab. The area must lie on the screen as screenArea last read it.
    // Read in about `bands` bands of whole rows, top first, each of an even height
    // but perhaps the last: all are asked for at once, and `arrived` runs on each
    // one's rows [top, bottom) of the view as soon as they are there, while the
    // server fills the next; only those rows are the caller's to read and write
    // then. Without the shared segment the picture comes as one band. Should a band
    // fail, the picture is read again whole and comes again as one band. Should that
    // fail too while the screen is no longer as the check read it, the error is
    // outsideScreen, not failed.
    using BandArrived = std::function<void(const video::PictureView& picture, int top, int bottom)>;
    std::expected<video::PictureView, GrabError> grab(const PixelRect& area, int bands = 1,
                                                      const BandArrived& arrived = nullptr);
    // The bounding box of the root areas changed since the last call (all of the
    // screen on the first call, and on every call without DAMAGE).
    std::vector<PixelRect> takeDamage();
    // What shows of this process's own mapped top-level windows, in root coordinates:
    // their areas (under a reparenting window manager, their frames') less what other
    // windows stacked above cover. A root child is ours when a connection of this
    // process made it or its client (the one inside a frame that the manager marked
    // with WM_STATE): a connection listed in OwnClients, or any connection that the
    // X server (X-Resource) says this process made, whichever library opened it.
    // Mapping, unmapping and reparenting are followed by events from the first call
    // on, so a screen without such windows costs nothing more per call.
    std::vector<PixelRect> ownWindowAreas();

    bool usesSharedMemory() const;
    bool hasDamage() const;
    PixelRect screenArea();
    // False once the connection has failed.
    bool connected() const;

private:
    struct Handles;
    explicit X11Screen(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

// Whether the X server at `display` (nullptr takes $DISPLAY) names the process of each
// of its local clients (X-Resource 1.2). Without that, the windows of this process
// are known by the connections listed in OwnClients alone: a window another library
// of the process makes on a connection of its own is taken for another program's.
// False where no X server answers.
bool serverNamesClientProcesses(const char* display = nullptr);

// Rows [top, bottom) of a one-plane picture (BGRA or BGRX), clipped to it, as a
// picture of their own in the same memory: one band of a picture read in bands.
video::PictureView rowsOf(const video::PictureView& picture, int top, int bottom);

// Paints an area of a BGRA or BGRX picture (picture coordinates, clipped) in one colour, 0xRRGGBB.
void fillArea(const video::PictureView& picture, const PixelRect& area, std::uint32_t rgb);

// Draws the cursor over a BGRA or BGRX picture whose top-left lies at `origin` in root coordinates.
void compositeCursor(const video::PictureView& picture, int originX, int originY, const Cursor& cursor);

}  // namespace platform::capture
