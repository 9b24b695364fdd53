import { createApp } from 'vue'
import App from './App.vue'
import { invoke } from './host'

createApp(App).mount('#app')
void invoke
