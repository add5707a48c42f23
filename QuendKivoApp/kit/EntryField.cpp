/*
 * A line edit that takes the secondary placeholder style and keeps Return and Enter to itself.
 * commitFocusedField lets an action commit a field being edited.
 */
#include "QuendKivoApp/kit/EntryField.h"

#include "QuendKivoApp/kit/TextColor.h"

#include <QApplication>
#include <QKeyEvent>

namespace kivo {

EntryField::EntryField(QWidget *parent) : QLineEdit(parent)
{
    setPlaceholderStyle(this);
}

void EntryField::keyPressEvent(QKeyEvent *event)
{
    QLineEdit::keyPressEvent(event);
    // Accepting the key after the line edit has handled it stops Return from reaching the window,
    // for example a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        event->accept();
}

void commitFocusedField()
{
    // Emitting editingFinished makes listeners commit pending text before an action reads values.
    // It does nothing when the focus is not on an EntryField.
    if (auto *field = qobject_cast<EntryField *>(QApplication::focusWidget()))
        emit field->editingFinished();
}

} // namespace kivo
