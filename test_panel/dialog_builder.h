/* SPDX-License-Identifier: MIT */
// Turns the dialog template into widgets: the dialog's font and frame, and
// each control as a child widget, in template order, so that the focus chain
// (the tab order) is the template's order.
#pragma once

#include <span>
#include <vector>

#include <QFont>
#include <QWidget>

#include "dialog_template.h"
#include "dialog_units.h"

namespace vantrel {

QFont DialogFont(const DialogTemplate& dialog);
Qt::WindowFlags WindowFlagsOf(const DialogTemplate& dialog);

// Creates the controls as children of `dialog`, placed by `base`; the
// result holds them in template order.
std::vector<QWidget*> BuildControls(QWidget& dialog, std::span<const ControlTemplate> controls, BaseUnits base);

}  // namespace vantrel
