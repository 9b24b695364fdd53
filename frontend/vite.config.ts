/// <reference types="vitest/config" />
import { defineConfig, type HtmlTagDescriptor, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

/**
 * The page loads its storage from the host before it imports the application (src/main.ts): so that
 * the application's scripts and styles are fetched and compiled meanwhile, instead of after, the page
 * names them as preloads (fetched, not run or applied).
 */
function preloadApplication(entry = '/src/mount.ts'): Plugin {
  return {
    name: 'plenora-preload-application',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c) => c.type === 'chunk')
        const root = chunks.find((c) => c.facadeModuleId?.endsWith(entry))
        if (!root) return html // a page without the application (the browser tests' fixture)
        const scripts = new Set<string>()
        const styles = new Set<string>()
        const visit = (name: string) => {
          const chunk = chunks.find((c) => c.fileName === name)
          if (!chunk || scripts.has(name)) return
          scripts.add(name)
          for (const css of chunk.viteMetadata?.importedCss ?? []) styles.add(css)
          chunk.imports.forEach(visit)
        }
        visit(root.fileName)
        const tags: HtmlTagDescriptor[] = []
        for (const name of scripts) {
          if (!html.includes(`/${name}"`)) {
            tags.push({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${name}` }, injectTo: 'head' })
          }
        }
        for (const name of styles) tags.push({ tag: 'link', attrs: { rel: 'preload', as: 'style', href: `/${name}` }, injectTo: 'head' })
        return tags
      },
    },
  }
}

// The page is served from inside the executable under a strict content-security policy
// (script-src 'self'): nothing may be compiled at run time, so vue-i18n's JIT compiler is on and
// no message is turned into code with `new Function`.
export default defineConfig({
  plugins: [vue(), preloadApplication()],
  base: '/',
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  define: {
    __INTLIFY_JIT_COMPILATION__: true,
    __INTLIFY_DROP_MESSAGE_COMPILER__: false,
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __VUE_OPTIONS_API__: true,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  },
  // The unit tests run with the same compile-time flags as the build.
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    exclude: ['tests/e2e/**', 'node_modules/**'],
    // Every catalogue loaded up front (the page loads its second one after the start); waits for a
    // condition as patient as the test itself.
    setupFiles: ['tests/support/catalogues.ts', 'tests/support/patience.ts'],
    restoreMocks: true,
    // A loaded machine must not fail a test; a hang still ends it.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2021',
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // Vue + Vue I18n in one vendor script, the page-side host bridge in another.
        manualChunks(id: string) {
          if (/node_modules\/(@vue|vue|vue-i18n|@intlify)\//.test(id)) return 'vue-vendor'
          if (id.includes('/src/host/')) return 'bridge-vendor'
          return undefined
        },
      },
    },
  },
})
