#include "graph/MaterialNodes.h"

#include "core/Png.h"
#include "core/Texture.h"
#include "core/TextureJob.h"
#include "core/compute/ComputeBackend.h"
#include "graph/GraphExecute.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace twk::graph {
namespace {

ComputeMode runMode(const EvalCtx& ctx) { return ctx.run ? ctx.run->computeMode : ComputeMode::Cpu; }

std::size_t pixelCount(const Image& image) {
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

// The bytes of a size x size image, for asking the run's budget before making one.
std::uint64_t squareBytes(std::int32_t size) {
    return imageBytes(Image{}) + static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(size) * 4u;
}

// Width and height above 0 and exactly that many RGBA pixels.
bool wellFormed(const Image& image) {
    return image.width > 0 && image.height > 0 && image.pixels.size() == pixelCount(image) * 4u;
}

std::string noImage(const std::string& port) { return "input '" + port + "' carries no image"; }

// The image of a required Image input, or null after failing the node.
std::shared_ptr<const Image> requiredImage(EvalCtx& ctx, const std::string& port) {
    auto image = ctx.inputImage(port);
    if (!image || !wellFormed(*image)) {
        ctx.fail(noImage(port));
        return nullptr;
    }
    return image;
}

// The resolution of the square sources, as they clamp it.
std::int32_t squareSide(const EvalCtx& ctx) { return std::clamp(ctx.inputInt("resolution"), 4, 8192); }

// Foresight of a filter whose output has the size of the image on `port`, after every port
// of `required` was checked as the executor checks them, in that order.
bool foreseeSameSize(Foresight& f, std::initializer_list<const char*> required) {
    for (const char* port : required) {
        auto it = f.inputs.find(port);
        if (it == f.inputs.end() || it->second.type != PortType::Image) {
            f.failure = noImage(port);
            return true;
        }
    }
    f.outputs["image"] = f.inputs.at(*required.begin());
    return true;
}

// A width x height image whose alpha is already 255; callers fill red, green and blue.
Image opaqueImage(std::int32_t width, std::int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    // A large image is faulted in page by page on its first write: huge pages make that cheap.
    platform::reserveWithHugePages(image.pixels, pixelCount(image) * 4u);
    image.pixels.assign(pixelCount(image) * 4u, 255);
    return image;
}

// trunc(clamp(v, 0, 1) x 255 + 0.5) in the precision of v; NaN counts as 0.
template <typename Real>
std::uint8_t toByte(Real v) {
    if (!(v > Real(0))) v = Real(0);
    if (v > Real(1)) v = Real(1);
    return static_cast<std::uint8_t>(v * Real(255) + Real(0.5));
}

// 0..1 with NaN as 0, for the numbers whose clamp feeds a byte.
double unitClamp(double v) { return v > 0.0 ? std::min(v, 1.0) : 0.0; }

// The luma of a pixel's red, green and blue bytes, green term first, in 0..1.
float luminance(const std::uint8_t* p) {
    return (0.587f * static_cast<float>(p[1]) + 0.299f * static_cast<float>(p[0]) + 0.114f * static_cast<float>(p[2])) /
           255.0f;
}

// Fills red, green and blue of every pixel of an image of src's size from src's pixel.
template <typename PerPixel>
Image mapPixels(const Image& src, PerPixel perPixel) {
    Image out = opaqueImage(src.width, src.height);
    const std::size_t n = pixelCount(src);
    for (std::size_t i = 0; i < n; ++i) perPixel(src.pixels.data() + i * 4u, out.pixels.data() + i * 4u);
    return out;
}

} // namespace

// ---- Sources ------------------------------------------------------------------------

bool execNoise(EvalCtx& ctx) {
    const std::vector<std::string> names = texturePresetNames();
    const std::int32_t last = static_cast<std::int32_t>(names.size()) - 1;
    TextureParams params;
    params.preset = names[static_cast<std::size_t>(std::clamp(ctx.inputInt("preset"), 0, last))];
    params.resolution = squareSide(ctx);
    params.seed = static_cast<std::uint32_t>(std::max(0, ctx.inputInt("seed")));
    if (!ctx.reserveBytes(squareBytes(params.resolution))) return false;
    Image albedo;
    const TextureResult result = generateTexture(params, runMode(ctx), albedo);
    if (!result.ok) return ctx.fail(result.error);
    ctx.setImage("image", std::move(albedo));
    return true;
}

bool execColor(EvalCtx& ctx) {
    const std::int32_t size = squareSide(ctx);
    const std::uint8_t rgb[3] = {toByte(unitClamp(ctx.inputNumber("r"))), toByte(unitClamp(ctx.inputNumber("g"))),
                                 toByte(unitClamp(ctx.inputNumber("b")))};
    if (!ctx.reserveBytes(squareBytes(size))) return false;
    Image image = opaqueImage(size, size);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::copy(rgb, rgb + 3, image.pixels.begin() + i);
    ctx.setImage("image", std::move(image));
    return true;
}

// ---- Filters ------------------------------------------------------------------------

bool execBlend(EvalCtx& ctx) {
    const auto a = requiredImage(ctx, "a");
    if (!a) return false;
    const auto b = requiredImage(ctx, "b");
    if (!b) return false;
    if (!ctx.reserveBytes(imageBytes(*a))) return false;
    const float f = static_cast<float>(unitClamp(ctx.inputNumber("factor")));
    const float keep = 1.0f - f;
    const std::int64_t w = a->width, h = a->height, bw = b->width, bh = b->height;
    Image out = opaqueImage(a->width, a->height);
    for (std::int64_t i = 0; i < h; ++i) {
        const std::int64_t bi = (i * bh) / h;
        for (std::int64_t j = 0; j < w; ++j) {
            const std::int64_t bj = (j * bw) / w;
            const std::uint8_t* pa = a->pixels.data() + static_cast<std::size_t>(i * w + j) * 4u;
            const std::uint8_t* pb = b->pixels.data() + static_cast<std::size_t>(bi * bw + bj) * 4u;
            std::uint8_t* po = out.pixels.data() + static_cast<std::size_t>(i * w + j) * 4u;
            for (int c = 0; c < 3; ++c)
                po[c] =
                    static_cast<std::uint8_t>(static_cast<float>(pa[c]) * keep + static_cast<float>(pb[c]) * f + 0.5f);
        }
    }
    ctx.setImage("image", std::move(out));
    return true;
}

bool execGradientMap(EvalCtx& ctx) {
    const auto img = requiredImage(ctx, "image");
    if (!img || !ctx.reserveBytes(imageBytes(*img))) return false;
    float c1[3], c2[3];
    const char* const first[3] = {"r1", "g1", "b1"};
    const char* const second[3] = {"r2", "g2", "b2"};
    for (int c = 0; c < 3; ++c) c1[c] = static_cast<float>(ctx.inputNumber(first[c]));
    for (int c = 0; c < 3; ++c) c2[c] = static_cast<float>(ctx.inputNumber(second[c]));
    ctx.setImage("image", mapPixels(*img, [&](const std::uint8_t* p, std::uint8_t* o) {
                     const float l = luminance(p);
                     for (int c = 0; c < 3; ++c) o[c] = toByte((c2[c] - c1[c]) * l + c1[c]);
                 }));
    return true;
}

bool execHeightMap(EvalCtx& ctx) {
    const auto img = requiredImage(ctx, "image");
    if (!img || !ctx.reserveBytes(imageBytes(*img))) return false;
    const float lo = static_cast<float>(ctx.inputNumber("min"));
    const float hi = static_cast<float>(ctx.inputNumber("max"));
    const bool invert = ctx.inputNumber("invert") != 0.0;
    ctx.setImage("image", mapPixels(*img, [&](const std::uint8_t* p, std::uint8_t* o) {
                     const float l = luminance(p);
                     const float t = invert ? 1.0f - l : l;
                     o[0] = o[1] = o[2] = toByte((hi - lo) * t + lo);
                 }));
    return true;
}

bool execNormalMap(EvalCtx& ctx) {
    const auto height = requiredImage(ctx, "height");
    if (!height || !ctx.reserveBytes(imageBytes(*height))) return false;
    const float strength = static_cast<float>(ctx.inputNumber("strength"));
    // One copy of the record: a re-registration changes the registry's record in place.
    const std::optional<ComputeBackend> backend = currentBackendSnapshot();
    if (backend && backend->normalMap &&
        chooseComputeMode(runMode(ctx), static_cast<std::uint64_t>(pixelCount(*height))).chosen != ComputeMode::Cpu) {
        Image out;
        std::string error; // a GPU failure falls back to the CPU and is not reported
        if (backend->normalMap(*height, strength, out, error) && wellFormed(out) && out.width == height->width &&
            out.height == height->height) {
            ctx.setImage("image", std::move(out));
            return true;
        }
    }
    ctx.setImage("image", normalMapFromHeight(*height, strength));
    return true;
}

// ---- Foresight -----------------------------------------------------------------------

bool foreseeSquareImage(const EvalCtx& ctx, Foresight& f) {
    const std::int32_t side = squareSide(ctx);
    f.outputs["image"] = {PortType::Image, squareBytes(side), 0, side, side};
    return true;
}

bool foreseeBlend(const EvalCtx&, Foresight& f) { return foreseeSameSize(f, {"a", "b"}); }

bool foreseeImageMap(const EvalCtx&, Foresight& f) { return foreseeSameSize(f, {"image"}); }

bool foreseeNormalMap(const EvalCtx&, Foresight& f) { return foreseeSameSize(f, {"height"}); }

// ---- Output -------------------------------------------------------------------------

bool execTextureOutput(EvalCtx& ctx) {
    const auto img = requiredImage(ctx, "image");
    if (!img) return false;
    const std::filesystem::path folder(ctx.inputText("folder"));
    const std::string name = ctx.inputText("name");
    if (!isSafeRelativePath(folder)) return ctx.fail("unsafe output folder");
    if (name.empty()) return ctx.fail("name is empty");
    // The name is one plain file name in the chosen folder, ".png" included: never a path
    // out of it, and nothing the file system would cut short (a NUL) or a terminal obey.
    if (!isPlainFileName(name, kMaxFileNameBytes - 4)) return ctx.fail("invalid name");
    const std::filesystem::path file = folder / (name + ".png");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a failure shows in the write below
    // Without overwrite the file goes in place only where no entry of its name is, the
    // rename itself making that test: another run writing the same name meanwhile keeps
    // its file. An entry found already (a dangling link too) refuses before any writing.
    platform::ReplacingFileGroup group;
    if (ctx.inputNumber("overwrite") == 0.0) group.keepExisting();
    const auto refused = [&] {
        return group.failure() == platform::AtomicWriteStatus::exists ? ctx.fail("output exists (enable 'overwrite')")
                                                                      : ctx.fail("cannot write " + file.string());
    };
    platform::ReplacingFile* out = group.add(file);
    if (!out) return refused();
    const std::vector<std::uint8_t> bytes = encodePng(*img);
    if (bytes.empty()) return ctx.fail("cannot write " + file.string());
    out->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (group.commit() != platform::AtomicWriteStatus::ok) return refused();
    ctx.setText("path", file.string());
    return true;
}

} // namespace twk::graph
