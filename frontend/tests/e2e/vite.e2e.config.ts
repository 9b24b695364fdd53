// Builds the browser tier's test page (fixture.html) into dist-e2e/ with the application's own
// plug-ins and compile-time flags.
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import appConfig from '../../vite.config'

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url))

export default defineConfig({
  root: here('.'),
  base: '/',
  publicDir: here('../../public'),
  logLevel: 'warn',
  plugins: appConfig.plugins,
  define: appConfig.define,
  build: {
    outDir: here('../../dist-e2e'),
    emptyOutDir: true,
    target: 'es2021',
    modulePreload: { polyfill: false },
    rollupOptions: { input: here('fixture.html') },
  },
})
