// The look the main and more screens share: the application's colours on the bar of the
// navigation controller that holds the screen, and the bundle image "bg" as the content of
// the screen's root view layer.
#pragma once

#include "platform/uikit/UIViewController.h"

// The bar's background colour: red 79/255, green 205/255, blue 249/255, alpha 1 (4FCDF9).
inline constexpr double kShellBarRed = 79.0 / 255;
inline constexpr double kShellBarGreen = 205.0 / 255;
inline constexpr double kShellBarBlue = 249.0 / 255;
inline constexpr double kShellBarAlpha = 1.0;
// The bundle image shown behind the screen.
inline constexpr const char* kShellBackgroundImage = "bg";

// Applies the look to screen, in this order: the bar tint colour, white as the tint of the
// bar's controls, the title text attributes of exactly one entry (foreground colour white),
// then the background bitmap as the root layer's contents. Each bar step asks the screen for
// its navigation controller and bar anew. A screen in no navigation controller gets no bar
// steps; with no image "bg" in the main bundle the layer is left as it is.
void applyShellLook(UIViewController& screen);
