// Page-side bridge to the host (placeholder until the bridge lands).
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const h = (window as any).webkit?.messageHandlers?.plenora
  if (!h) throw 'host bridge unavailable'
  return (await h.postMessage({ kind: 'invoke', cmd, args: args ?? {} })) as T
}
