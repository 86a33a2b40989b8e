// Draws an encoded QR code onto a canvas 2D context, with the quiet zone of four modules that
// readers need around it.

export const QUIET_ZONE_MODULES = 4;

export function drawQr(context, code, options = {}) {
  const quiet = options.quietZone ?? QUIET_ZONE_MODULES;
  const total = code.size + 2 * quiet;
  // Whole pixels per module keep the edges sharp, which phone cameras read far better.
  const moduleSize = options.moduleSize ??
    Math.max(1, Math.floor((options.pixels ?? context.canvas.width) / total));
  const x0 = options.x ?? 0;
  const y0 = options.y ?? 0;
  context.fillStyle = options.light ?? '#ffffff';
  context.fillRect(x0, y0, total * moduleSize, total * moduleSize);
  context.fillStyle = options.dark ?? '#000000';
  for (let y = 0; y < code.size; y++) {
    for (let x = 0; x < code.size; x++) {
      if (code.modules[y][x]) {
        context.fillRect(x0 + (x + quiet) * moduleSize, y0 + (y + quiet) * moduleSize,
          moduleSize, moduleSize);
      }
    }
  }
  return total * moduleSize;
}
