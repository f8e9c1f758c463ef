// SPDX-License-Identifier: MIT
// Writes an image that Qt reads (the panel's XPM icons) as PNG, the format
// desktop icon themes prefer.
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_to_png INPUT OUTPUT.png\n");
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "icon_to_png: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "icon_to_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
