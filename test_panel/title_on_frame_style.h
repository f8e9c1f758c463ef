// SPDX-License-Identifier: MIT
// The look of the panel's group boxes: the title sits on the frame's top
// line, which breaks off around it, as on the platform the dialog template
// was laid out for. Qt's default desktop style puts the title above the
// frame instead, so a frame's line would run a title's height lower than the
// template's other controls expect.
#pragma once

class QStyle;

namespace vantrel {

// One style for all group boxes, owned by the application.
QStyle* TitleOnFrameStyle();

}  // namespace vantrel
