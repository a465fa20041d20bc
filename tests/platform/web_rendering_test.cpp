// The web engine's rendering settings follow the GL the EGL stack reports: chosen ones on
// a software renderer, the engine's own defaults with a GPU or when nothing is known.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/web_rendering.h"

using platform::testing::glRendererOf;
using platform::testing::GlRenderer;
using platform::testing::renderingSettingsFor;
using platform::testing::RenderingSettings;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(WebRendering, TheGlIsASoftwareRendererOnlyWhenEveryDeviceSaysSo) {
    EXPECT_EQ(glRendererOf({"EGL_MESA_device_software EGL_EXT_device_drm_render_node"}), GlRenderer::Software);
    EXPECT_EQ(glRendererOf({"EGL_MESA_device_software", "EGL_EXT_device_drm EGL_EXT_device_drm_render_node"}),
              GlRenderer::Hardware)
        << "a GPU beside the software device";
    EXPECT_EQ(glRendererOf({"EGL_NV_device_cuda EGL_EXT_device_drm"}), GlRenderer::Hardware);
    EXPECT_EQ(glRendererOf({""}), GlRenderer::Hardware) << "a device that names nothing is not known to be software";
    EXPECT_EQ(glRendererOf({"EGL_MESA_device_softwarex"}), GlRenderer::Hardware) << "whole names only";
    EXPECT_EQ(glRendererOf({}), GlRenderer::Unknown) << "no device listed";
}

TEST(WebRendering, ASoftwareGlPaintsOnTheCpuWithFewRasterThreadsAndAGpuKeepsTheEngineDefaults) {
    EXPECT_THAT(renderingSettingsFor(GlRenderer::Software),
                UnorderedElementsAre(Pair("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"), Pair("LP_NUM_THREADS", "2")));
    EXPECT_TRUE(renderingSettingsFor(GlRenderer::Hardware).empty());
    EXPECT_TRUE(renderingSettingsFor(GlRenderer::Unknown).empty());
}

TEST(WebRendering, NothingIsDetectedOrSetInAProcessWithoutTheWebEngine) {
    EXPECT_EQ(platform::testing::detectedGlRenderer(), GlRenderer::Unknown);
    EXPECT_TRUE(platform::testing::appliedRenderingSettings().empty());
}
