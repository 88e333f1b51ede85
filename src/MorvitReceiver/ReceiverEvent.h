#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "DisplayCore/DisplayRequest.h"
#include "DuroroDavedCore/KeyChord.h"
#include "LinkFraming/AppKeyEdit.h"
#include "MorvitLink/LinkCoach.h"
#include "MorvitReceiver/ReceiverDiagnostic.h"
#include "MorvitReceiver/ReceiverEndpoint.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace morvit_receiver {

// What the receiver reports to the display side.
class DisplayLinkEvent {
public:
    // An iPad sent a display request that decodes.
    struct Request {
        display_core::DisplayRequest request;
        DisplayEndpoint from;
        bool allowed = false;
    };
    // An allowed iPad asked for the list of sources.
    struct SourcesRequested {
        DisplayEndpoint from;
    };
    // The link of a Display mode peer closed.
    struct Closed {
        DisplayEndpoint endpoint;
    };
    // The stroke gate held back a stroke or a scroll at this global screen point.
    struct WindowNotFront {
        double x = 0;
        double y = 0;
    };
    using Value = std::variant<Request, SourcesRequested, Closed, WindowNotFront>;

    static DisplayLinkEvent request(display_core::DisplayRequest request, DisplayEndpoint from,
                                    bool allowed) {
        return DisplayLinkEvent(Request{std::move(request), std::move(from), allowed});
    }
    static DisplayLinkEvent sourcesRequested(DisplayEndpoint from) {
        return DisplayLinkEvent(SourcesRequested{std::move(from)});
    }
    static DisplayLinkEvent closed(DisplayEndpoint endpoint) {
        return DisplayLinkEvent(Closed{std::move(endpoint)});
    }
    static DisplayLinkEvent windowNotFront(double x, double y) {
        return DisplayLinkEvent(WindowNotFront{x, y});
    }

    const Value& value() const { return value_; }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

private:
    explicit DisplayLinkEvent(Value value) : value_(std::move(value)) {}
    Value value_;
};

// Everything the receiver tells the application, through its one callback.
// `log` lines may name iPads and applications and go to the owner's log;
// `diagnostic` lines have fixed wording and may be exported.
class ReceiverEvent {
public:
    struct Log {
        ReceiverLogLevel level = ReceiverLogLevel::info;
        std::string text;
        // Whether the line may name iPads or applications; one that names
        // neither (where a damaged key file is, and what is wrong with it) is
        // for the owner's log as it is.
        bool mayName = true;
    };
    struct Status {
        ReceiverStatus status;
    };
    // An iPad asked to open an allowed application and the receiver core admitted it.
    struct OpenApp {
        std::string bundleID;
    };
    struct RunShortcut {
        std::string name;
    };
    struct Diagnostic {
        ReceiverDiagnostic diagnostic;
    };
    struct Display {
        DisplayLinkEvent event;
    };
    struct AppKeyEdit {
        link_framing::AppKeyEdit edit;
        ReceiverPeer from;
    };
    struct AppIconRequested {
        std::string bundleID;
        ReceiverPeer from;
    };
    // The receiver core refused a chord outside the allowed ones; the
    // application may ask the owner whether to allow it.
    struct KeyChordRefused {
        duroro_daved_core::KeyChord chord;
    };
    struct Coaching {
        morvit_link::LinkCoaching coaching;
    };
    using Value = std::variant<Log, Status, OpenApp, RunShortcut, Diagnostic, Display, AppKeyEdit,
                               AppIconRequested, KeyChordRefused, Coaching>;

    static ReceiverEvent log(ReceiverLogLevel level, std::string text, bool mayName = true) {
        return ReceiverEvent(Log{level, std::move(text), mayName});
    }
    static ReceiverEvent status(ReceiverStatus status) { return ReceiverEvent(Status{std::move(status)}); }
    static ReceiverEvent openApp(std::string bundleID) { return ReceiverEvent(OpenApp{std::move(bundleID)}); }
    static ReceiverEvent runShortcut(std::string name) { return ReceiverEvent(RunShortcut{std::move(name)}); }
    static ReceiverEvent diagnostic(ReceiverDiagnostic diagnostic) {
        return ReceiverEvent(Diagnostic{std::move(diagnostic)});
    }
    static ReceiverEvent display(DisplayLinkEvent event) { return ReceiverEvent(Display{std::move(event)}); }
    static ReceiverEvent appKeyEdit(link_framing::AppKeyEdit edit, ReceiverPeer from) {
        return ReceiverEvent(AppKeyEdit{std::move(edit), std::move(from)});
    }
    static ReceiverEvent appIconRequested(std::string bundleID, ReceiverPeer from) {
        return ReceiverEvent(AppIconRequested{std::move(bundleID), std::move(from)});
    }
    static ReceiverEvent keyChordRefused(duroro_daved_core::KeyChord chord) {
        return ReceiverEvent(KeyChordRefused{chord});
    }
    static ReceiverEvent coaching(morvit_link::LinkCoaching coaching) {
        return ReceiverEvent(Coaching{std::move(coaching)});
    }

    // How log lines name an iPad: its label in double quotes, a blank and the
    // short form of its fingerprint.
    static std::string iPadName(std::string_view label, const morvit_link::PeerFingerprint& fingerprint) {
        return "\"" + std::string(label) + "\" " + fingerprint.shortText();
    }

    const Value& value() const { return value_; }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

private:
    explicit ReceiverEvent(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_receiver
