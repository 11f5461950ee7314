/*
 * Turns evdev key codes into key events with the help of xkbcommon's keymap and modifier state.
 * setKeymap builds both from the text it maps out of a descriptor, setModifiers updates the state,
 * and event and repeats only read them. Until a keymap has been accepted, event still reports a
 * key's usage and repeats answers true. A new keymap brings a new state, so modifiers set earlier
 * do not carry over.
 */
#include "platform/win32/wayland_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

namespace win32::detail {

// XKB keycodes are evdev codes + 8.
constexpr std::uint32_t kXkbKeycodeOffset = 8;

struct WaylandKeyboard::Xkb {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    // Members can still be null here: no keymap may have been accepted, or the context may not
    // have been created.
    ~Xkb() {
        if (state != nullptr) xkb_state_unref(state);
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        if (context != nullptr) xkb_context_unref(context);
    }
};

WaylandKeyboard::WaylandKeyboard() : xkb_(std::make_unique<Xkb>()) {
    xkb_->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    // xkbcommon's own messages would reach standard error; the keymap comes
    // from the compositor, and a bad one only leaves the keys untranslated.
    if (xkb_->context != nullptr) xkb_context_set_log_level(xkb_->context, XKB_LOG_LEVEL_CRITICAL);
}

WaylandKeyboard::~WaylandKeyboard() = default;

bool WaylandKeyboard::setKeymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format != XKB_KEYMAP_FORMAT_TEXT_V1 || xkb_->context == nullptr || size == 0) {
        close(fd);
        return false;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, so closing it before the result is checked covers the
    // failure path too.
    close(fd);
    if (text == MAP_FAILED) return false;
    // The text ends in a NUL within `size`; parse no further than that.
    const char* chars = static_cast<const char*>(text);
    // Five bytes holding abc and two NULs give a length of 3.
    std::size_t length = size;
    while (length > 0 && chars[length - 1] == '\0') --length;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(xkb_->context, chars, length, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (keymap == nullptr) return false;
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return false;
    }
    // The old pair goes only now that both new objects exist; each earlier return leaves it in
    // use.
    if (xkb_->state != nullptr) xkb_state_unref(xkb_->state);
    if (xkb_->keymap != nullptr) xkb_keymap_unref(xkb_->keymap);
    xkb_->keymap = keymap;
    xkb_->state = state;
    return true;
}

void WaylandKeyboard::setModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                                   std::uint32_t group) {
    // The two zeros are the depressed and latched layouts; the group goes in as the locked one.
    if (xkb_->state != nullptr) xkb_state_update_mask(xkb_->state, depressed, latched, locked, 0, 0, group);
}

bool WaylandKeyboard::event(std::uint32_t code, bool down, bool repeat, KeyEvent& out) const {
    out = KeyEvent{};
    out.usage = UsageOfEvdevKey(code);
    if (out.usage == 0) return false;
    out.down = down;
    out.repeat = repeat;
    if (xkb_->state == nullptr) return true;  // no keymap yet: the key by its place alone
    const xkb_keycode_t keycode = code + kXkbKeycodeOffset;
    const auto active = [this](const char* name, xkb_state_component which) {
        // A modifier name the keymap lacks gives -1, which must not count as active.
        return xkb_state_mod_name_is_active(xkb_->state, name, which) > 0;
    };
    out.alt = active(XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE);
    out.ctrl = active(XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE);
    out.numLock = active(XKB_MOD_NAME_NUM, XKB_STATE_MODS_LOCKED) || active(XKB_MOD_NAME_NUM, XKB_STATE_MODS_EFFECTIVE);
    // What the key gives unshifted in the active layout: its first level.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(xkb_->state, keycode);
    if (layout != XKB_LAYOUT_INVALID) {
        const xkb_keysym_t* syms = nullptr;
        // A key with no symbol or several at this level leaves character as KeyEvent{} set it.
        if (xkb_keymap_key_get_syms_by_level(xkb_->keymap, keycode, layout, 0, &syms) == 1)
            out.character = xkb_keysym_to_utf32(syms[0]);
    }
    return true;
}

bool WaylandKeyboard::repeats(std::uint32_t code) const {
    return xkb_->keymap == nullptr || xkb_keymap_key_repeats(xkb_->keymap, code + kXkbKeycodeOffset) != 0;
}

}  // namespace win32::detail
