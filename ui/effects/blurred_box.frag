#version 440
// One colour over a rounded rectangle blurred by a Gaussian: the soft glow round a button and
// the shadow under a panel. The blur is worked out here instead of rendered: across a row the
// rectangle is a plain interval, whose blurred cover is a difference of two error functions, and
// the rows are summed with the Gaussian's weights over three deviations each side.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;       // premultiplied, as ShaderEffect passes colours
    vec2 area_size;   // this item's size in pixels
    vec4 box;         // the rectangle's centre (xy) and half size (zw), in this item's pixels
    float box_radius; // the rectangle's corner radius
    float deviation;  // the Gaussian's standard deviation in pixels
};

// The error function to within 5e-4 (Abramowitz and Stegun 7.1.27).
float erf_approx(float x)
{
    float a = abs(x);
    float t = 1.0 + a * (0.278393 + a * (0.230389 + a * (0.000972 + a * 0.078108)));
    t *= t;
    return sign(x) * (1.0 - 1.0 / (t * t));
}

void main()
{
    vec2 p = qt_TexCoord0 * area_size - box.xy;
    vec2 half_size = box.zw;
    float r = min(box_radius, min(half_size.x, half_size.y));
    float s = max(deviation, 0.01);
    float reach = 3.0 * s;

    // Far outside the blur nothing shows; deep inside, the colour is whole.
    vec2 out_by = abs(p) - half_size;
    float cover = 0.0;
    if (max(out_by.x, out_by.y) >= reach) {
        cover = 0.0;
    } else if (max(out_by.x, out_by.y) <= -(reach + r)) {
        cover = 1.0;
    } else {
        float low = max(p.y - reach, -half_size.y);
        float high = min(p.y + reach, half_size.y);
        float row_step = (high - low) / 8.0;
        float k = 1.0 / (s * 1.4142136);
        for (int i = 0; i < 8; ++i) {
            float y = low + (float(i) + 0.5) * row_step;
            float into_corner = max(abs(y) - (half_size.y - r), 0.0);
            float half_width = half_size.x - r + sqrt(max(r * r - into_corner * into_corner, 0.0));
            float row = 0.5 * (erf_approx((p.x + half_width) * k) - erf_approx((p.x - half_width) * k));
            float d = (p.y - y) / s;
            cover += row * exp(-0.5 * d * d);
        }
        cover *= row_step / (s * 2.5066283);
    }
    fragColor = color * (cover * qt_Opacity);
}
