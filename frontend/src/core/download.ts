// Saving a text as a file through the web view's download: inside the host the user picks the file in
// the system's save dialog, and the host reports how the download ended ("download:finished" with the
// blob address, "saved", "cancelled" or "failed" and its reason). In a plain browser the download is
// handed to the browser and counts as saved.
import { listen } from '../host/events'
import { isHostAvailable } from '../host/transport'

export type SaveOutcome = { status: 'saved' } | { status: 'cancelled' } | { status: 'failed'; error: string }

interface DownloadFinished {
  uri?: unknown
  status?: unknown
  error?: unknown
}

function outcomeOf(p: DownloadFinished): SaveOutcome {
  if (p.status === 'saved') return { status: 'saved' }
  if (p.status === 'cancelled') return { status: 'cancelled' }
  return { status: 'failed', error: typeof p.error === 'string' && p.error ? p.error : String(p.status) }
}

/** Waits for the host's report on the download of `url`; null when the host cannot report. */
async function awaitReport(url: string): Promise<{ outcome: Promise<SaveOutcome>; stop: () => void } | null> {
  if (!isHostAvailable()) return null
  let settle: (o: SaveOutcome) => void = () => {}
  const outcome = new Promise<SaveOutcome>((resolve) => (settle = resolve))
  try {
    const stop = await listen<DownloadFinished>('download:finished', (p) => {
      if (p && p.uri === url) settle(outcomeOf(p))
    })
    return { outcome, stop }
  } catch {
    return null
  }
}

/**
 * Offers the text as a download under the file name: a blob of the media type, an object address, a
 * temporary link with the download name, clicked. The address is released once the host has written
 * the file (at once outside the host). Never throws.
 */
export async function downloadBlob(text: string, fileName: string, mediaType = 'application/json'): Promise<SaveOutcome> {
  let url: string | null = null
  let report: Awaited<ReturnType<typeof awaitReport>> = null
  try {
    url = URL.createObjectURL(new Blob([text], { type: mediaType }))
    report = await awaitReport(url)
    const link = document.createElement('a')
    link.href = url
    link.download = fileName
    link.style.display = 'none'
    document.body.appendChild(link)
    try {
      link.click()
    } finally {
      link.remove()
    }
    return report ? await report.outcome : { status: 'saved' }
  } catch (e) {
    return { status: 'failed', error: e instanceof Error ? e.message : String(e) }
  } finally {
    report?.stop()
    if (url !== null) URL.revokeObjectURL(url)
  }
}
