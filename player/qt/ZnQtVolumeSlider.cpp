/*
 * Ties a slider to its owner in both directions. A value changed by the user is posted to the
 * owner's window as display input, while a control command from the owner moves the slider with
 * its signals blocked.
 */
#include "player/qt/ZnQtVolumeSlider.h"

#include "platform/Utf.h"
#include "ui/ZnDisplayInput.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cstdlib>

namespace {

class CZnQtVolumeSlider final : public QSlider, public IZnQtControlCommands {
public:
    CZnQtVolumeSlider(QWidget* parent, platform::HWND owner, int32_t control) : QSlider(Qt::Horizontal, parent) {
        setRange(0, 100);
        // Neither a click nor the Tab key moves the keyboard focus here.
        setFocusPolicy(Qt::NoFocus);
        QObject::connect(this, &QSlider::valueChanged, [owner, control](int value) {
            ZnDisplayInput input;
            input.kind = ZnDisplayInput::Kind::kValue;
            input.control = control;
            input.value = value;
            PostDisplayInput(owner, std::move(input));
        });
    }

    void ApplyControlCommand(const std::vector<std::u16string>& args) override {
        if (args.size() != 2 || args[0] != kSliderValueCommand)
            return;
        const QSignalBlocker quiet(this);  // the owner set it: no report back
        // Text without a leading number counts as 0, and values out of range are clamped: "250"
        // sets 100, "-5" sets 0.
        setValue(std::clamp(std::atoi(platform::Utf16ToUtf8(args[1]).c_str()), 0, 100));
    }
};

QWidget* MakeVolumeSlider(QWidget* parent, platform::HWND window, const ZnControlSpec& spec) {
    return new CZnQtVolumeSlider(parent, window, spec.id);
}

} // namespace

void RegisterQtVolumeSlider() { CZnQtDisplayBackend::RegisterControlFactory(ZnControlKind::kSlider, &MakeVolumeSlider); }
