#!/usr/bin/env bash
# Writes the image fixtures of the decoder tests with other tools (ImageMagick 6,
# libjpeg-turbo's cjpeg, libtiff's tiffcp), so the decoders are tried on files
# they did not write themselves. Not run by the build; the files are checked in.
#   apt-get install imagemagick libjpeg-turbo-progs libtiff-tools
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
im=/usr/bin/convert-im6.q16
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 37 x 23 (odd, so Adam7 passes and tiles end part-way): red left, blue right,
# a white block at the top left; the alpha one has a clear block at the bottom right.
$im -size 37x23 xc:blue -fill red -draw 'rectangle 0,0 17,22' -fill white -draw 'rectangle 0,0 8,6' \
    -define png:color-type=2 base.png
$im base.png -alpha set -region 10x6+27+17 -alpha transparent +region -define png:color-type=6 base-alpha.png
$im -size 37x23 xc:'gray(60)' -fill 'gray(200)' -draw 'rectangle 0,0 17,22' -fill white \
    -draw 'rectangle 0,0 8,6' -colorspace Gray -define png:color-type=0 base-grey.png
$im -size 37x23 xc:lime "$tmp/green.png"

# PNG
$im base.png PNG8:png-palette.png
$im base-alpha.png PNG8:png-palette-trns.png
$im base.png -depth 16 PNG48:png-rgb16.png
$im base-alpha.png -depth 16 PNG64:png-rgba16.png
$im base.png -interlace PNG png-interlaced.png
$im base-alpha.png -interlace PNG png-interlaced-alpha.png
$im base-grey.png -depth 16 -define png:color-type=0 -define png:bit-depth=16 png-grey16.png
$im -size 37x23 xc:black -fill white -draw "rectangle 0,0 17,22" -define png:color-type=0 -define png:bit-depth=1 png-grey1.png

# JPEG
$im base.png "$tmp/base.ppm"
$im base-grey.png -colorspace Gray "$tmp/grey.pgm"
cjpeg -quality 95 -progressive "$tmp/base.ppm" > jpeg-progressive.jpg
cjpeg -quality 95 -grayscale "$tmp/grey.pgm" > jpeg-grey.jpg
cjpeg -quality 95 -restart 1 "$tmp/base.ppm" > jpeg-restart.jpg
$im base.png -colorspace CMYK -quality 95 jpeg-cmyk.jpg

# BMP
$im base.png BMP3:bmp-24.bmp
$im base.png -type Palette BMP3:bmp-8.bmp
$im base.png -type Palette -compress RLE BMP3:bmp-rle8.bmp
$im base.png -define bmp:subtype=RGB565 BMP:bmp-565.bmp
$im base.png -define bmp:subtype=RGB555 BMP3:bmp-555.bmp
$im base-alpha.png BMP:bmp-v5-alpha.bmp
$im base-grey.png -threshold 50% -type Bilevel BMP3:bmp-1.bmp
$im base-grey.png -threshold 50% -type Bilevel bmp-1-ref.png

# GIF
$im -delay 10 base.png "$tmp/green.png" gif-animated.gif
$im base-alpha.png gif-transparent.gif
$im base.png -interlace GIF gif-interlaced.gif

# TIFF
$im base.png "$tmp/green.png" -compress lzw tiff-multipage.tif
$im base-alpha.png -compress zip tiff-alpha.tif
$im base.png -compress none "$tmp/plain.tif"
tiffcp -B -c none "$tmp/plain.tif" tiff-bigendian.tif
$im base.png -define quantum:format=floating-point -depth 32 tiff-float.tif
$im base.png -type Palette -compress lzw tiff-palette.tif
$im base-grey.png -depth 16 -compress zip tiff-grey16.tif
$im base.png -colorspace CMYK -compress lzw tiff-cmyk.tif
tiffcp -c none -t -w 16 -l 16 "$tmp/plain.tif" tiff-tiled.tif
tiffcp -c lzw -p separate "$tmp/plain.tif" tiff-planar.tif
tiffcp -c jpeg:95 -r 16 "$tmp/plain.tif" tiff-jpeg.tif
$im base.png -compress jpeg -quality 95 -sampling-factor 2x2 tiff-ycbcr-jpeg.tif

# ICO: small entries are DIBs with an AND mask, 256 x 256 ones PNGs
$im base-alpha.png ico-dib.ico
$im base-alpha.png -resize 256x256! -define icon:auto-resize=256 ico-png.ico
$im base-alpha.png -resize 256x256! ico-png-ref.png
