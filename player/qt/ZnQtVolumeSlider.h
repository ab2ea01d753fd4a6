#pragma once
// The player's volume slider on the Qt display (kind kSlider): 0 to 100; what the
// user sets goes to the owner as a kValue input, what the owner sets comes as the
// control command {"value", N} and is not reported back. Any thread, before the
// display makes its windows.
inline constexpr char16_t kSliderValueCommand[] = u"value";
void RegisterQtVolumeSlider();
