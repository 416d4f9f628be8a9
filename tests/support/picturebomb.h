#pragma once

#include <QByteArray>
#include <QtGlobal>

// Pictures that are small as bytes and huge once decoded, as a hostile server sends them.
namespace PictureBomb {

// A whole, valid PNG of width x height black RGB pixels: a thousand pixels take about a byte.
QByteArray blackPng(quint32 width, quint32 height);
// The same as rich text that shows it inline: an <img> with a data: address.
QByteArray inlineImage(const QByteArray &png);

} // namespace PictureBomb
