// The X11 client libraries, for the desktop back-ends (keys and buttons, key
// injection, the clipboard, the focused window, the window list and window
// pictures): libX11 with its keyboard
// extension, XInput 2, XTest, XFixes and the screen saver extension's client
// library (libXss), each opened on its first call. A
// missing library makes the display fail to open (XOpenDisplay answers null),
// so every back-end reports that it has no display.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>

#include "ondemand/library.h"

namespace {

// Holds libX11 for every forwarding function below that names it. These include the XKB calls
// (XkbKeycodeToKeysym, XkbSetDetectableAutoRepeat, XkbGetState) and XForceScreenSaver, all of
// which come from libX11 itself. The function-local static is built on the first call from any
// thread, under the language's thread-safe initialization of statics, and lasts until the process
// ends. As the tests show for OnDemandLibrary, building the object does not open the file: the
// library is mapped only when the first forwarded call looks up its symbol.
korva::ondemand::OnDemandLibrary& x11_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_X11);
  return library;
}
// Holds the XInput 2 client library for XIQueryVersion, XISelectEvents, XIQueryDevice and
// XIFreeDeviceInfo. It is a separate object from the libX11 one. The file is opened on the first
// of those four calls, and that open succeeds or fails on its own, whatever happened to libX11 or
// the other extension libraries.
korva::ondemand::OnDemandLibrary& xi_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_XI);
  return library;
}
// Holds the XTest client library used to inject key and button presses. XTestQueryExtension goes
// through it as well, so a caller can ask the server about the extension before faking events.
// Like the other accessors, it opens nothing until one of its three functions is first called.
korva::ondemand::OnDemandLibrary& xtst_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_XTST);
  return library;
}
// Holds the XFixes client library. Only XFixesQueryExtension and XFixesSelectSelectionInput go
// through it; the selection calls themselves (XSetSelectionOwner, XGetSelectionOwner,
// XConvertSelection) come from libX11.
korva::ondemand::OnDemandLibrary& xfixes_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_XFIXES);
  return library;
}
// Holds the screen saver extension's client library, used only by XScreenSaverQueryExtension and
// XScreenSaverSelectInput. XForceScreenSaver is forwarded through libX11 instead, so it works even
// when this library cannot be opened.
korva::ondemand::OnDemandLibrary& xss_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_XSS);
  return library;
}

}  // namespace

// ---- connection, errors, events ----
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, Status, XInitThreads, (void), ())
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, Display*, XOpenDisplay, (_Xconst char* name), (name))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XCloseDisplay, (Display * d), (d))
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, char*, XDisplayName, (_Xconst char* name), (name))
KORVA_ONDEMAND_FUNCTION(x11_library(), -1, int, XConnectionNumber, (Display * d), (d))
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, XErrorHandler, XSetErrorHandler, (XErrorHandler handler), (handler))
KORVA_ONDEMAND_VOID_FUNCTION(x11_library(), XSetIOErrorExitHandler,
                             (Display * d, XIOErrorExitHandler handler, void* user_data), (d, handler, user_data))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XGetErrorText, (Display * d, int code, char* buffer, int length),
                        (d, code, buffer, length))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XSync, (Display * d, Bool discard), (d, discard))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XFlush, (Display * d), (d))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XPending, (Display * d), (d))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XEventsQueued, (Display * d, int mode), (d, mode))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XNextEvent, (Display * d, XEvent* event), (d, event))
KORVA_ONDEMAND_FUNCTION(x11_library(), False, Bool, XCheckIfEvent,
                        (Display * d, XEvent* event, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg),
                        (d, event, predicate, arg))
KORVA_ONDEMAND_FUNCTION(x11_library(), False, Bool, XGetEventData, (Display * d, XGenericEventCookie* cookie), (d, cookie))
KORVA_ONDEMAND_VOID_FUNCTION(x11_library(), XFreeEventData, (Display * d, XGenericEventCookie* cookie), (d, cookie))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XFree, (void* data), (data))
KORVA_ONDEMAND_FUNCTION(x11_library(), False, Bool, XQueryExtension,
                        (Display * d, _Xconst char* name, int* opcode, int* event_base, int* error_base),
                        (d, name, opcode, event_base, error_base))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, long, XMaxRequestSize, (Display * d), (d))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, long, XExtendedMaxRequestSize, (Display * d), (d))

// ---- atoms, windows, properties ----
KORVA_ONDEMAND_FUNCTION(x11_library(), None, Atom, XInternAtom, (Display * d, _Xconst char* name, Bool only_if_exists),
                        (d, name, only_if_exists))
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, char*, XGetAtomName, (Display * d, Atom atom), (d, atom))
KORVA_ONDEMAND_FUNCTION(x11_library(), None, Window, XCreateSimpleWindow,
                        (Display * d, Window parent, int x, int y, unsigned int width, unsigned int height,
                         unsigned int border_width, unsigned long border, unsigned long background),
                        (d, parent, x, y, width, height, border_width, border, background))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XDestroyWindow, (Display * d, Window w), (d, w))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XSelectInput, (Display * d, Window w, long mask), (d, w, mask))
KORVA_ONDEMAND_FUNCTION(x11_library(), BadImplementation, int, XGetWindowProperty,
                        (Display * d, Window w, Atom property, long offset, long length, Bool remove, Atom requested,
                         Atom* actual_type, int* actual_format, unsigned long* items, unsigned long* bytes_after,
                         unsigned char** data),
                        (d, w, property, offset, length, remove, requested, actual_type, actual_format, items,
                         bytes_after, data))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XChangeProperty,
                        (Display * d, Window w, Atom property, Atom type, int format, int mode,
                         _Xconst unsigned char* data, int elements),
                        (d, w, property, type, format, mode, data, elements))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XDeleteProperty, (Display * d, Window w, Atom property), (d, w, property))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, Status, XSendEvent,
                        (Display * d, Window w, Bool propagate, long mask, XEvent* event), (d, w, propagate, mask, event))

KORVA_ONDEMAND_FUNCTION(x11_library(), 0, Status, XQueryTree,
                        (Display * d, Window w, Window* root, Window* parent, Window** children, unsigned int* count),
                        (d, w, root, parent, children, count))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XGetInputFocus, (Display * d, Window* focus, int* revert_to),
                        (d, focus, revert_to))
// A window's pixels, for reading text off windows without an accessibility tree.
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, XImage*, XGetImage,
                        (Display * d, Drawable drawable, int x, int y, unsigned int width, unsigned int height,
                         unsigned long plane_mask, int format),
                        (d, drawable, x, y, width, height, plane_mask, format))

// ---- selections ----
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XSetSelectionOwner, (Display * d, Atom selection, Window owner, Time time),
                        (d, selection, owner, time))
KORVA_ONDEMAND_FUNCTION(x11_library(), None, Window, XGetSelectionOwner, (Display * d, Atom selection), (d, selection))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XConvertSelection,
                        (Display * d, Atom selection, Atom target, Atom property, Window requestor, Time time),
                        (d, selection, target, property, requestor, time))

// ---- keyboard and pointer ----
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XGrabKey,
                        (Display * d, int keycode, unsigned int modifiers, Window grab_window, Bool owner_events,
                         int pointer_mode, int keyboard_mode),
                        (d, keycode, modifiers, grab_window, owner_events, pointer_mode, keyboard_mode))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XUngrabKey,
                        (Display * d, int keycode, unsigned int modifiers, Window grab_window),
                        (d, keycode, modifiers, grab_window))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XGrabButton,
                        (Display * d, unsigned int button, unsigned int modifiers, Window grab_window, Bool owner_events,
                         unsigned int event_mask, int pointer_mode, int keyboard_mode, Window confine_to, Cursor cursor),
                        (d, button, modifiers, grab_window, owner_events, event_mask, pointer_mode, keyboard_mode,
                         confine_to, cursor))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XUngrabButton,
                        (Display * d, unsigned int button, unsigned int modifiers, Window grab_window),
                        (d, button, modifiers, grab_window))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XAllowEvents, (Display * d, int mode, Time time), (d, mode, time))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, KeyCode, XKeysymToKeycode, (Display * d, KeySym keysym), (d, keysym))
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, KeySym*, XGetKeyboardMapping,
                        (Display * d, KeyCode first, int count, int* per_keycode), (d, first, count, per_keycode))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XChangeKeyboardMapping,
                        (Display * d, int first, int per_keycode, KeySym* keysyms, int count),
                        (d, first, per_keycode, keysyms, count))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XDisplayKeycodes, (Display * d, int* min, int* max), (d, min, max))
KORVA_ONDEMAND_FUNCTION(x11_library(), nullptr, XModifierKeymap*, XGetModifierMapping, (Display * d), (d))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XFreeModifiermap, (XModifierKeymap * map), (map))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XRefreshKeyboardMapping, (XMappingEvent * event), (event))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XQueryKeymap, (Display * d, char keys[32]), (d, keys))
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, Status, XGetWindowAttributes,
                        (Display * d, Window w, XWindowAttributes* attributes), (d, w, attributes))
KORVA_ONDEMAND_FUNCTION(x11_library(), False, Bool, XTranslateCoordinates,
                        (Display * d, Window from, Window to, int x, int y, int* to_x, int* to_y, Window* child),
                        (d, from, to, x, y, to_x, to_y, child))
KORVA_ONDEMAND_FUNCTION(x11_library(), False, Bool, XQueryPointer,
                        (Display * d, Window w, Window* root, Window* child, int* root_x, int* root_y, int* win_x,
                         int* win_y, unsigned int* mask),
                        (d, w, root, child, root_x, root_y, win_x, win_y, mask))
KORVA_ONDEMAND_FUNCTION(x11_library(), NoSymbol, KeySym, XkbKeycodeToKeysym,
                        (Display * d, KeyCode keycode, int group, int level), (d, keycode, group, level))
KORVA_ONDEMAND_FUNCTION(x11_library(), False, Bool, XkbSetDetectableAutoRepeat,
                        (Display * d, Bool detectable, Bool* supported), (d, detectable, supported))
KORVA_ONDEMAND_FUNCTION(x11_library(), BadImplementation, Status, XkbGetState,
                        (Display * d, unsigned int device, XkbStatePtr state), (d, device, state))

// ---- XInput 2 ----
KORVA_ONDEMAND_FUNCTION(xi_library(), BadRequest, Status, XIQueryVersion, (Display * d, int* major, int* minor),
                        (d, major, minor))
KORVA_ONDEMAND_FUNCTION(xi_library(), BadRequest, int, XISelectEvents,
                        (Display * d, Window w, XIEventMask* masks, int count), (d, w, masks, count))
KORVA_ONDEMAND_FUNCTION(xi_library(), nullptr, XIDeviceInfo*, XIQueryDevice, (Display * d, int device, int* count),
                        (d, device, count))
KORVA_ONDEMAND_VOID_FUNCTION(xi_library(), XIFreeDeviceInfo, (XIDeviceInfo * info), (info))

// ---- XTest ----
KORVA_ONDEMAND_FUNCTION(xtst_library(), False, Bool, XTestQueryExtension,
                        (Display * d, int* event_base, int* error_base, int* major, int* minor),
                        (d, event_base, error_base, major, minor))
KORVA_ONDEMAND_FUNCTION(xtst_library(), 0, int, XTestFakeKeyEvent,
                        (Display * d, unsigned int keycode, Bool is_press, unsigned long delay),
                        (d, keycode, is_press, delay))
KORVA_ONDEMAND_FUNCTION(xtst_library(), 0, int, XTestFakeButtonEvent,
                        (Display * d, unsigned int button, Bool is_press, unsigned long delay),
                        (d, button, is_press, delay))

// ---- XFixes ----
KORVA_ONDEMAND_FUNCTION(xfixes_library(), False, Bool, XFixesQueryExtension, (Display * d, int* event_base, int* error_base),
                        (d, event_base, error_base))
KORVA_ONDEMAND_VOID_FUNCTION(xfixes_library(), XFixesSelectSelectionInput,
                             (Display * d, Window w, Atom selection, unsigned long mask), (d, w, selection, mask))

// ---- screen saver ----
KORVA_ONDEMAND_FUNCTION(x11_library(), 0, int, XForceScreenSaver, (Display * d, int mode), (d, mode))
KORVA_ONDEMAND_FUNCTION(xss_library(), False, Bool, XScreenSaverQueryExtension,
                        (Display * d, int* event_base, int* error_base), (d, event_base, error_base))
KORVA_ONDEMAND_VOID_FUNCTION(xss_library(), XScreenSaverSelectInput, (Display * d, Drawable w, unsigned long mask),
                             (d, w, mask))
