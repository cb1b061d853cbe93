#pragma once
// What the preset browser's buttons, row menus, inline fields and confirmations do. Each panel
// made here sits above the browser on the panel stack and reports back only through the
// browser's shared state (message, place to select, dirty flag) and the preset session; the
// browser picks the effects up at its next update. Store errors are shown as the browser's
// message with the store's own text.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "ondrel/browser.hpp"
#include "ondrel/panel.hpp"

namespace ondrel {

// Where a panel opened from the browser goes: centred over `over`, inside `bounds`.
struct Placement {
  Rect over;
  Size bounds;
};

// A menu of `height` opened at the pointer: 150 wide, left edge at the pointer but inside the
// faceplate, below the pointer unless it would reach the bottom edge.
Rect menu_rect(Point pointer, float height, Size bounds);

// The inline field that renames folder `folder` over its row.
std::unique_ptr<Panel> folder_rename(const SharedBrowser& shared, std::string folder, const Rect& rect,
                                     bool selected);
// The inline field that renames a user preset over its row.
std::unique_ptr<Panel> preset_rename(const SharedBrowser& shared, PresetPath path, PresetPlace place,
                                     const Rect& rect);
// The confirmation that deletes a folder and the presets in it.
std::unique_ptr<Panel> folder_delete(const SharedBrowser& shared, std::string folder, const Placement& placement);
// The confirmation that deletes a user preset.
std::unique_ptr<Panel> preset_delete(const SharedBrowser& shared, PresetPath path, PresetPlace place,
                                     const Placement& placement);
// The menu of destinations for a user preset: the root and every folder but its own.
std::unique_ptr<Panel> move_menu(const SharedBrowser& shared, PresetPath path, PresetPlace place, Point at,
                                 Size bounds);
// "Rename", "Delete" for a named user folder.
std::unique_ptr<Panel> folder_menu(const SharedBrowser& shared, std::string folder, const Rect& row_rect,
                                   bool selected, Point at, const Placement& placement);
// "Rename", "Move to…", "Delete" for a user preset.
std::unique_ptr<Panel> preset_menu(const SharedBrowser& shared, PresetPath path, PresetPlace place,
                                   const Rect& row_rect, Point at, const Placement& placement);
// "This preset…", "All user presets…".
std::unique_ptr<Panel> export_menu(const SharedBrowser& shared, std::shared_ptr<PresetIo> io, const Rect& rect);

}  // namespace ondrel
