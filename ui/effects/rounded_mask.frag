#version 440
// The source cut to a rounded rectangle, with a one-pixel soft edge as a rounded Rectangle has.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 area_size;  // this item's size in pixels
    vec4 mask_rect;  // the rectangle in this item's pixels: x, y, width, height
    float radius;    // its corner radius
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    vec2 half_size = 0.5 * mask_rect.zw;
    vec2 p = qt_TexCoord0 * area_size - (mask_rect.xy + half_size);
    float r = min(radius, min(half_size.x, half_size.y));
    vec2 q = abs(p) - half_size + r;
    float outside = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float cover = clamp(0.5 - outside, 0.0, 1.0);
    fragColor = texture(source, qt_TexCoord0) * (cover * qt_Opacity);
}
