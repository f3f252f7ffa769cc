// Runs an ONNX model with ONNX Runtime (onnxruntime-node) on one [1, 3, H, W] float input read
// from a raw file and writes its output as raw floats.
// Usage: NODE_PATH=node_modules node reference.js MODEL IN.raw H W OUT.raw
const ort = require('onnxruntime-node')
const fs = require('fs')
;(async () => {
  const [model, input, h, w, out] = process.argv.slice(2)
  const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 1 })
  const bytes = fs.readFileSync(input)
  const data = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4)
  const result = await session.run({
    [session.inputNames[0]]: new ort.Tensor('float32', data, [1, 3, +h, +w]),
  })
  const o = result[session.outputNames[0]].data
  fs.writeFileSync(out, Buffer.from(o.buffer, o.byteOffset, o.byteLength))
})()
