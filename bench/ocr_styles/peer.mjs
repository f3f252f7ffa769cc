// Reads every picture of a rendered set with the peer engine (the same PP-OCRv4 models through
// ONNX Runtime, by @gutenye/ocr-node) and prints one JSON object a picture: {"name", "ms",
// "lines"}, as ocr_styles_bench does for the local engine. The time is the wall time of
// detect(), which decodes the PNG file and reads it.
// Usage: node peer.mjs NODE_MODULES_DIR DIR (DIR holds manifest.tsv and the pictures)
import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const [modules, dir] = process.argv.slice(2)
if (!modules || !dir) {
  console.error('usage: node peer.mjs NODE_MODULES_DIR DIR')
  process.exit(2)
}
const { default: Ocr } = await import(
  pathToFileURL(path.join(modules, '@gutenye/ocr-node/build/index.js')).href
)
const names = fs
  .readFileSync(path.join(dir, 'manifest.tsv'), 'utf8')
  .split('\n')
  .filter((row) => row)
  .map((row) => row.split('\t')[0])
const ocr = await Ocr.create()
// The first run of each network sets it up; the local engine gets the same warm-up.
if (names.length) await ocr.detect(path.join(dir, `${names[0]}.png`))
for (const name of names) {
  const start = process.hrtime.bigint()
  const lines = await ocr.detect(path.join(dir, `${name}.png`))
  const ms = Number(process.hrtime.bigint() - start) / 1e6
  console.log(JSON.stringify({ name, ms, lines: lines.map((line) => line.text) }))
}
