#pragma once

// The prominent button: the window's default button, which Fusion draws
// with its accent frame. Fusion draws the keyboard focus as that same
// frame; the windows' style (WindowStyle.h) adds the focus ring it shows.

#include <QPushButton>

namespace kivo {

class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString &text, QWidget *parent = nullptr);
};

} // namespace kivo
