#pragma once

// The windows' style: Fusion, with a keyboard focus ring of its own. Fusion
// shows the focus as its accent outline, which differs too little from the
// plain frame; the ring is drawn in the control's own text colour, which
// reads on its face, 2 pixels wide and clear of the title. A text field's
// is on its edge, and shows whenever the field has the focus.

class QStyle;

namespace kivo {

// A new instance, for QApplication::setStyle.
QStyle *makeWindowStyle();

} // namespace kivo
